// Synchronous USB requests to the adapter's lower device, and the chip
// register operations built on them. Every call runs at PASSIVE_LEVEL,
// blocks until the lower driver completes the request (there is no
// time-out) and returns the status the request completed with, or
// STATUS_INSUFFICIENT_RESOURCES when no IRP could be had (nothing was sent).
#pragma once

#include "common/request_mapping.h"
#include "driver/control/adapter_context.h"

// The setup packet of a vendor control transfer on the default pipe.
typedef kd5510::UsbSetupPacket VENDOR_SETUP;
typedef const VENDOR_SETUP* PCVENDOR_SETUP;
using kd5510::TransferDirection;

// One vendor transfer in flight: lives on the waiting thread's stack and is
// linked into ControlIrpList while the transfer may still be pending, so
// that Halt can cancel it.
struct CONTROL_IRP_ENTRY {
  LIST_ENTRY ListEntry;
  PIRP Irp;
};

// For initialisation only: an IRP the I/O manager builds and frees; not
// recorded in ControlIrpList, so Halt cannot cancel it.
NTSTATUS SubmitUrbSync(PADAPTER_CONTEXT Adapter, PURB Urb);

// Sends Urb in Irp (allocated by the caller with NextDeviceObject's stack
// size), tracked in ControlIrpList while it waits. Frees the IRP.
NTSTATUS SubmitUrbAndWait(PADAPTER_CONTEXT Adapter, PURB Urb, PIRP Irp);

// One vendor control transfer: Setup->wLength bytes at Data go out (OUT) or
// come in (IN).
NTSTATUS VendorTransfer(PADAPTER_CONTEXT Adapter, PCVENDOR_SETUP Setup, PVOID Data,
                        TransferDirection Direction);

// 32-bit chip registers (REQ_REGISTER), values little-endian on the wire.
NTSTATUS ReadRegister32(PADAPTER_CONTEXT Adapter, USHORT Register, PULONG Value);
NTSTATUS WriteRegister32(PADAPTER_CONTEXT Adapter, USHORT Register, ULONG Value);

// A PHY register through REG_PHY_ACCESS: Value[0] gets bits 0-7, Value[1]
// bits 8-15. Value is left as it was when the select write fails.
NTSTATUS ReadPhyRegister(PADAPTER_CONTEXT Adapter, USHORT PhyRegister, PUCHAR Value);

// Halt's cancel of the vendor transfers in flight: IoCancelIrp on the IRP
// of every entry of ControlIrpList, under ControlMutex. Each cancelled
// transfer returns to its caller with the lower driver's cancelled status.
VOID CancelControlTransfers(PADAPTER_CONTEXT Adapter);
