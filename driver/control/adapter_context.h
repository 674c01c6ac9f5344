// The driver's per-adapter record. NDIS hands it back to every handler as
// the miniport adapter context. Allocated zeroed under ADAPTER_POOL_TAG by
// MiniportInitialize and freed by FreeAdapter.
//
// The lifecycle's fields come in their fixed order, with the data path's
// fields (receive slots, counters, OID state) in their places between them,
// so the layout does not move when the data path arrives.
#pragma once

#include "platform/kernel/kernel.h"
#include "platform/ndis/events.h"
#include "platform/ndis/ndis_types.h"
#include "driver/control/checksum_offload.h"
#include "platform/usb/urb.h"

// StateFlags bits; changed only with InterlockedOr / InterlockedAnd.
constexpr ULONG ADAPTER_FLAG_RESET_IN_PROGRESS = 0x01;
constexpr ULONG ADAPTER_FLAG_MEDIA_DISCONNECTED = 0x02;
constexpr ULONG ADAPTER_FLAG_HALT_IN_PROGRESS = 0x04;
constexpr ULONG ADAPTER_FLAG_LOOKASIDE_READY = 0x10;

// DevicePowerState values (NDIS_DEVICE_POWER_STATE).
constexpr ULONG ADAPTER_POWER_D0 = 1;

constexpr ULONG RECEIVE_SLOT_COUNT = 16;
constexpr ULONG RECEIVE_BUFFER_SIZE = 16384;
constexpr UINT PACKET_POOL_DESCRIPTORS = 512;
constexpr UINT PACKET_PROTOCOL_RESERVED = 32;
constexpr UINT BUFFER_POOL_DESCRIPTORS = 512;

// VlanId when the registry sets none: VLAN handling off.
constexpr ULONG ADAPTER_VLAN_NONE = 4096;

constexpr ULONG ETHERNET_ADDRESS_LENGTH = 6;

struct ADAPTER_CONTEXT;
typedef ADAPTER_CONTEXT* PADAPTER_CONTEXT;

// What the receive completion routine is given: the adapter and the slot.
struct RECEIVE_COMPLETION_CONTEXT {
  PADAPTER_CONTEXT Adapter;
  LONG SlotIndex;
};

// One of the 16 bulk-in transfers the receive path keeps outstanding. The
// IRP and buffer live from AllocateReceiveSlots to ReleaseReceiveSlots.
struct RECEIVE_SLOT {
  PIRP Irp;
  _URB_BULK_OR_INTERRUPT_TRANSFER Urb;  // rebuilt before each submission
  PUCHAR Buffer;                        // RECEIVE_BUFFER_SIZE bytes from ReceiveBufferList
  // RECEIVE_SLOT_PENDING (driver/datapath/receive_path.h) from just before
  // submission until the completion is done with the slot, with the bits
  // that order the receive thread and Halt's cancel pass. Written by the
  // thread, the completion routine and Halt: atomic accesses only.
  UCHAR Pending;
  RECEIVE_COMPLETION_CONTEXT CompletionContext;
};

struct ADAPTER_CONTEXT {
  ULONG SlotIndex;  // control-device slot, 0 to 15
  // 1 for the adapter's own life plus one per piece of work in progress;
  // whoever takes it to zero sets IdleEvent.
  LONG RefCount;
  NDIS_EVENT IdleEvent;
  NDIS_EVENT LinkPollEvent;
  NDIS_EVENT ReceiveEvent;
  // Halt sets it to 1; both worker threads leave their loops when they see
  // it. Read and written atomically.
  UCHAR HaltRequested;

  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT FunctionalDeviceObject;
  PDEVICE_OBJECT NextDeviceObject;  // target of every USB request
  NDIS_HANDLE MiniportAdapterHandle;

  ULONG StateFlags;  // ADAPTER_FLAG_*

  UCHAR PermanentAddress[ETHERNET_ADDRESS_LENGTH];
  UCHAR CurrentAddress[ETHERNET_ADDRESS_LENGTH];

  NPAGED_LOOKASIDE_LIST ReceiveBufferList;  // RECEIVE_BUFFER_SIZE entries
  NDIS_HANDLE BufferPool;
  NDIS_HANDLE PacketPool;

  ULONG LinkSpeed;  // 100 bit/s units; 0 until the first link poll

  KMUTEX ControlMutex;      // guards ControlIrpList; never held across a wait
  LIST_ENTRY ControlIrpList;  // CONTROL_IRP_ENTRY of each vendor transfer in flight

  KSPIN_LOCK SendLock;     // guards SendIrpList only
  LIST_ENTRY SendIrpList;  // send transfers in flight

  ULONG DevicePowerState;  // ADAPTER_POWER_D0 after Initialize

  USBD_PIPE_HANDLE BulkInPipe;
  USBD_PIPE_HANDLE BulkOutPipe;
  USBD_PIPE_HANDLE InterruptPipe;  // recorded; link state is polled instead

  // Registry parameters, each named after its keyword.
  ULONG TCPChecksumOffloadIPv4;
  ULONG UDPChecksumOffloadIPv4;
  ULONG TCPChecksumOffloadIPv6;
  ULONG UDPChecksumOffloadIPv6;
  ULONG IPChecksumOffloadIPv4;
  ULONG ConnectionType;
  ULONG FlowControl;
  ULONG WakeOnMagicPacket;
  ULONG VlanId;  // 0..4095, or ADAPTER_VLAN_NONE
  ULONG WolLinkSpeed;

  ULONG OffloadMask;  // OFFLOAD_* bits
  NDIS_TASK_TCP_IP_CHECKSUM ChecksumCapabilities;

  // OID state.
  ULONG PacketFilter;
  ULONG LookaheadSize;
  // Buffer counts behind the transmit and receive buffer-space answers;
  // nothing raises them from 0.
  ULONG TransmitBufferCount;
  ULONG ReceiveBufferCount;

  // Frame counters.
  ULONGLONG FramesReceivedOk;
  ULONGLONG FramesTransmittedOk;
  ULONG TransmitErrors;

  RECEIVE_SLOT ReceiveSlots[RECEIVE_SLOT_COUNT];

  // Worker threads, kept so that Halt joins them before the context goes.
  HANDLE LinkPollThreadHandle;
  HANDLE ReceiveThreadHandle;

  // Place in the driver's AdapterList; null links while not listed.
  LIST_ENTRY AdapterListLink;
};
