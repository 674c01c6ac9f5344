// The I/O manager's calls: sending, completing and cancelling IRPs, and
// building the IRPs it owns itself.
#pragma once

#include "platform/kernel/irp.h"

// Makes the next stack location current, records DeviceObject in it and
// calls its driver's MajorFunction entry. Returns what the driver returns.
NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp);
inline NTSTATUS IoCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  return IofCallDriver(DeviceObject, Irp);
}

// Completes the IRP with the status and information already stored in
// IoStatus: runs the completion routines up the stack for the outcomes they
// asked for. A routine returning STATUS_MORE_PROCESSING_REQUIRED stops the
// walk and the IRP is its owner's again. An I/O-manager IRP that reaches the
// top has its status block written, its buffered output copied back, is
// freed, and then has its event set. Completing twice is an error.
VOID IofCompleteRequest(PIRP Irp, CCHAR PriorityBoost);
inline VOID IoCompleteRequest(PIRP Irp, CCHAR PriorityBoost) {
  IofCompleteRequest(Irp, PriorityBoost);
}

// Sets Irp->Cancel and, when a cancel routine is installed, takes it out and
// calls it with the cancel spin lock held (the routine releases it with
// IoReleaseCancelSpinLock(Irp->CancelIrql)). Returns TRUE when a cancel
// routine was called.
BOOLEAN IoCancelIrp(PIRP Irp);

// The system-wide cancel spin lock.
VOID IoAcquireCancelSpinLock(PKIRQL Irql);
VOID IoReleaseCancelSpinLock(KIRQL Irql);

// Builds an IRP for a device-control request to DeviceObject, owned by the
// I/O manager: METHOD_BUFFERED codes get a system buffer with the input
// copied in; METHOD_NEITHER codes pass the caller's buffers. At completion
// the status block is written, the output copied back and Event set; the
// IRP frees itself. Returns null when no IRP could be had.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength,
                                   PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                   PIO_STATUS_BLOCK IoStatusBlock);
