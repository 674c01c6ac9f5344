// I/O request packets: the packet, its stack locations and the calls that
// move through them. One stack location per driver the IRP passes; the
// sender fills the next location and IoCallDriver makes it current.
#pragma once

#include "platform/kernel/device_object.h"
#include "platform/kernel/list.h"

struct KEVENT;
typedef KEVENT* PKEVENT;

struct IO_STATUS_BLOCK {
  union {
    NTSTATUS Status;
    PVOID Pointer;
  };
  ULONG_PTR Information;
};
typedef IO_STATUS_BLOCK* PIO_STATUS_BLOCK;

typedef NTSTATUS IO_COMPLETION_ROUTINE(PDEVICE_OBJECT DeviceObject, PIRP Irp, PVOID Context);
typedef IO_COMPLETION_ROUTINE* PIO_COMPLETION_ROUTINE;
typedef VOID DRIVER_CANCEL(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_CANCEL* PDRIVER_CANCEL;

// IO_STACK_LOCATION::Control
constexpr UCHAR SL_PENDING_RETURNED = 0x01;
constexpr UCHAR SL_INVOKE_ON_CANCEL = 0x20;
constexpr UCHAR SL_INVOKE_ON_SUCCESS = 0x40;
constexpr UCHAR SL_INVOKE_ON_ERROR = 0x80;

// Transfer methods, the low two bits of a control code.
constexpr ULONG METHOD_BUFFERED = 0;
constexpr ULONG METHOD_IN_DIRECT = 1;
constexpr ULONG METHOD_OUT_DIRECT = 2;
constexpr ULONG METHOD_NEITHER = 3;

struct IO_STACK_LOCATION {
  UCHAR MajorFunction;
  UCHAR MinorFunction;
  UCHAR Flags;
  UCHAR Control;
  // Fields are pointer-aligned so that Others.Argument1 shares its slot with
  // OutputBufferLength while IoControlCode stays clear of Argument1/2, as
  // drivers that put an URB in Argument1 rely on.
  union {
    struct {
      alignas(sizeof(PVOID)) ULONG OutputBufferLength;
      alignas(sizeof(PVOID)) ULONG InputBufferLength;
      alignas(sizeof(PVOID)) ULONG IoControlCode;
      PVOID Type3InputBuffer;
    } DeviceIoControl;
    struct {
      PVOID Argument1;
      PVOID Argument2;
      PVOID Argument3;
      PVOID Argument4;
    } Others;
  } Parameters;
  PDEVICE_OBJECT DeviceObject;
  PFILE_OBJECT FileObject;
  PIO_COMPLETION_ROUTINE CompletionRoutine;
  PVOID Context;
};
typedef IO_STACK_LOCATION* PIO_STACK_LOCATION;

// IRP::Flags
constexpr ULONG IRP_BUFFERED_IO = 0x00000010;
constexpr ULONG IRP_DEALLOCATE_BUFFER = 0x00000020;
constexpr ULONG IRP_INPUT_OPERATION = 0x00000040;

struct IRP {
  CSHORT Type;
  USHORT Size;  // bytes, with the stack locations
  ULONG Flags;
  union {
    IRP* MasterIrp;
    LONG IrpCount;
    PVOID SystemBuffer;  // METHOD_BUFFERED: max(in, out) bytes
  } AssociatedIrp;
  IO_STATUS_BLOCK IoStatus;
  KPROCESSOR_MODE RequestorMode;
  BOOLEAN PendingReturned;
  CCHAR StackCount;
  CCHAR CurrentLocation;  // StackCount + 1 while the sender holds the IRP
  // Set by IoCancelIrp under the cancel spin lock; read it under that lock
  // when racing with a cancel.
  BOOLEAN Cancel;
  KIRQL CancelIrql;  // the level to hand to IoReleaseCancelSpinLock
  // Exchanged atomically by IoSetCancelRoutine and IoCancelIrp.
  PDRIVER_CANCEL CancelRoutine;
  PIO_STATUS_BLOCK UserIosb;  // I/O-manager IRPs: status copy at completion
  PKEVENT UserEvent;          // I/O-manager IRPs: set at completion
  PVOID UserBuffer;           // METHOD_BUFFERED output / METHOD_NEITHER output
  union {
    struct {
      // Free for the driver that currently owns the IRP (queueing it).
      LIST_ENTRY ListEntry;
      PVOID DriverContext[4];
      PIO_STACK_LOCATION CurrentStackLocation;
    } Overlay;
  } Tail;
  // This layer's own bookkeeping.
  ULONG KdInternalFlags;
  ULONG KdUserBufferLength;  // I/O-manager IRPs: bytes at UserBuffer
  // StackCount stack locations follow the IRP in the same block.
};

constexpr CSHORT IO_TYPE_IRP = 6;

// Allocates an IRP with StackSize stack locations, owned by the caller until
// it sends it. Returns null when out of memory (or by the fault knob).
PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN ChargeQuota);
// Frees an IRP the caller owns; freeing one in flight is an error.
VOID IoFreeIrp(PIRP Irp);
// Makes an owned IRP fresh for another send, with IoStatus.Status = Status.
VOID IoReuseIrp(PIRP Irp, NTSTATUS Status);

inline PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP Irp) {
  return Irp->Tail.Overlay.CurrentStackLocation;
}
inline PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP Irp) {
  return Irp->Tail.Overlay.CurrentStackLocation - 1;
}
inline VOID IoSetNextIrpStackLocation(PIRP Irp) {
  Irp->CurrentLocation--;
  Irp->Tail.Overlay.CurrentStackLocation--;
}
inline VOID IoSkipCurrentIrpStackLocation(PIRP Irp) {
  Irp->CurrentLocation++;
  Irp->Tail.Overlay.CurrentStackLocation++;
}
// Copies the current location to the next one, without its completion
// routine.
inline VOID IoCopyCurrentIrpStackLocationToNext(PIRP Irp) {
  PIO_STACK_LOCATION current = IoGetCurrentIrpStackLocation(Irp);
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  *next = *current;
  next->CompletionRoutine = nullptr;
  next->Context = nullptr;
  next->Control = 0;
}
// Installs Routine in the next location, for the outcomes asked for.
inline VOID IoSetCompletionRoutine(PIRP Irp, PIO_COMPLETION_ROUTINE Routine, PVOID Context,
                                   BOOLEAN InvokeOnSuccess, BOOLEAN InvokeOnError,
                                   BOOLEAN InvokeOnCancel) {
  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(Irp);
  next->CompletionRoutine = Routine;
  next->Context = Context;
  next->Control = 0;
  if (InvokeOnSuccess) next->Control |= SL_INVOKE_ON_SUCCESS;
  if (InvokeOnError) next->Control |= SL_INVOKE_ON_ERROR;
  if (InvokeOnCancel) next->Control |= SL_INVOKE_ON_CANCEL;
}
inline VOID IoMarkIrpPending(PIRP Irp) {
  IoGetCurrentIrpStackLocation(Irp)->Control |= SL_PENDING_RETURNED;
}
// Returns the previous cancel routine. A driver that finds null when it
// clears the routine has lost the race to a cancel: the cancel routine owns
// the IRP then.
inline PDRIVER_CANCEL IoSetCancelRoutine(PIRP Irp, PDRIVER_CANCEL CancelRoutine) {
  return __atomic_exchange_n(&Irp->CancelRoutine, CancelRoutine, __ATOMIC_SEQ_CST);
}
