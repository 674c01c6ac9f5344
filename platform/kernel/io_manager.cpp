/*
 * Sends IRPs down a chain of devices, walks them back up through their completion routines,
 * cancels them, and builds device-control IRPs that are freed on completion. Sending steps the
 * current stack location down towards index 0 and calls the dispatch routine. Completion steps it
 * back up and, past the last location, finishes an IRP built here; a driver's own IRP must be
 * taken back by a completion routine before that. The hand-overs go through IrpTransition, whose
 * ownership table is how a second completion is caught. Once a dispatch or cancel routine has run,
 * the IRP may be gone, so it is not read again.
 */
#include "platform/kernel/io_manager.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/kernel/events.h"
#include "platform/kernel/io_internal.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/spin_lock.h"
#include "platform/kernel/verifier_internal.h"

namespace detail = kd5510::kernel::detail;
using detail::Failf;
using detail::IrpMove;
using detail::IrpState;

namespace {

// Shared by all IRPs, so a cancel routine that holds it for long delays the cancelling of
// unrelated requests too.
KSPIN_LOCK g_cancelSpinLock = 0;

// The top two bits are the severity: 0xC0000001 gives 3, an error, while the warning 0x80000005
// gives 2 and so still has its output copied back.
bool IsErrorStatus(NTSTATUS status) { return (static_cast<ULONG>(status) >> 30) == 3; }

const char* DeviceLabel(PDEVICE_OBJECT device) {
  if (device == nullptr) return "(none)";
  if (device->DeviceName[0] != 0) return device->DeviceName;
  if (device->DriverObject != nullptr && device->DriverObject->DriverName != nullptr) {
    return device->DriverObject->DriverName;
  }
  return "(unnamed device)";
}

// The success and error bits follow the status, but the cancel bit follows the Cancel flag alone:
// control 0x20 runs the routine on a cancelled IRP even when its status is a success.
bool ShouldInvoke(UCHAR control, NTSTATUS status, bool cancelled) {
  if (NT_SUCCESS(status) && (control & SL_INVOKE_ON_SUCCESS)) return true;
  if (!NT_SUCCESS(status) && (control & SL_INVOKE_ON_ERROR)) return true;
  return cancelled && (control & SL_INVOKE_ON_CANCEL);
}

// Completion has reached the top of an IRP the I/O manager built: hand the
// results to the requester, free the IRP, and only then set the event (the
// requester may return and drop its event and status block at once).
void FinishIoManagerIrp(PIRP irp) {
  // Copied out because the IRP is freed before the requester's status block is written.
  IO_STATUS_BLOCK result = irp->IoStatus;
  if (irp->Flags & IRP_BUFFERED_IO) {
    // With 64 bytes reported for a 16-byte output buffer, the count is cut to 16, both for the
    // copy and for the status block.
    if (result.Information > irp->KdUserBufferLength &&
        (irp->Flags & IRP_INPUT_OPERATION)) {
      Failf("IRP %p completed with %lu bytes of output, but the output buffer holds %u",
            static_cast<void*>(irp), static_cast<unsigned long>(result.Information),
            irp->KdUserBufferLength);
      result.Information = irp->KdUserBufferLength;
    }
    if ((irp->Flags & IRP_INPUT_OPERATION) && !IsErrorStatus(result.Status) &&
        result.Information != 0) {
      std::memcpy(irp->UserBuffer, irp->AssociatedIrp.SystemBuffer, result.Information);
    }
  }
  PIO_STATUS_BLOCK iosb = irp->UserIosb;
  PKEVENT event = irp->UserEvent;
  // IrpForget accepts only an Owned IRP and this one is still Completing, so it changes state
  // first.
  detail::IrpTransition(irp, IrpMove::ToTop);
  if (!detail::IrpForget(irp, "I/O manager completion")) return;
  if (irp->Flags & IRP_DEALLOCATE_BUFFER) std::free(irp->AssociatedIrp.SystemBuffer);
  detail::ReleaseIrpMemory(irp);
  if (iosb != nullptr) *iosb = result;
  if (event != nullptr) KeSetEvent(event, IO_NO_INCREMENT, FALSE);
}

}  // namespace

NTSTATUS IofCallDriver(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
  if (!detail::IrpIsKnown(Irp, "IoCallDriver")) return STATUS_INVALID_PARAMETER;
  // CurrentLocation 1 is index 0 of the stack array; one more step down would land in the IRP
  // header. Tested before the move to InFlight, so a refused IRP keeps its state.
  if (Irp->CurrentLocation <= 1) {
    Failf("IoCallDriver of IRP %p to %s: no stack location left (the IRP has %d)",
          static_cast<void*>(Irp), DeviceLabel(DeviceObject), static_cast<int>(Irp->StackCount));
    return STATUS_INVALID_PARAMETER;
  }
  if (!detail::IrpTransition(Irp, IrpMove::Send)) return STATUS_INVALID_PARAMETER;

  IoSetNextIrpStackLocation(Irp);
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
  // Needed on the way back: completion and cancel routines are given their device from this field.
  stack->DeviceObject = DeviceObject;
  PDRIVER_DISPATCH dispatch = nullptr;
  if (stack->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION) {
    Failf("IoCallDriver of IRP %p with major function 0x%02X", static_cast<void*>(Irp),
          stack->MajorFunction);
  } else {
    dispatch = DeviceObject->DriverObject->MajorFunction[stack->MajorFunction];
  }
  if (dispatch == nullptr) {
    // What Windows' default handler does with a request nobody serves.
    Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    Irp->IoStatus.Information = 0;
    // This call may free the IRP, so the status below is returned as a constant and not read back
    // from it.
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  KIRQL before = KeGetCurrentIrql();
  NTSTATUS status = dispatch(DeviceObject, Irp);
  KIRQL after = KeGetCurrentIrql();
  if (after != before) {
    Failf("the dispatch routine of %s was called at %s and returned at %s",
          DeviceLabel(DeviceObject), detail::IrqlName(before), detail::IrqlName(after));
  }
  return status;
}

VOID IofCompleteRequest(PIRP Irp, CCHAR /*PriorityBoost*/) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
  // Only an InFlight IRP may start completing, so a second call stops here before it reads the
  // packet.
  if (!detail::IrpTransition(Irp, IrpMove::BeginCompletion)) return;
  if (Irp->IoStatus.Status == STATUS_PENDING) {
    Failf("IoCompleteRequest of IRP %p with STATUS_PENDING", static_cast<void*>(Irp));
  }
  // The exchange also clears the routine, so a cancel that arrives from here on finds nothing to
  // call.
  if (IoSetCancelRoutine(Irp, nullptr) != nullptr) {
    Failf("IoCompleteRequest of IRP %p with its cancel routine still set",
          static_cast<void*>(Irp));
  }

  for (;;) {
    // The routine stored here was set by the sender one level up. With two locations, the walk
    // starting at CurrentLocation 1 reads index 0, steps to 2, reads index 1, steps to 3 and is at
    // the top.
    PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(Irp);
    const UCHAR control = stack->Control;
    PIO_COMPLETION_ROUTINE routine = stack->CompletionRoutine;
    PVOID context = stack->Context;
    Irp->PendingReturned = (control & SL_PENDING_RETURNED) ? TRUE : FALSE;
    // Cleared so that a later send through this location does not inherit the old routine; the
    // locals above keep what this round needs.
    stack->Control = 0;
    stack->CompletionRoutine = nullptr;
    stack->Context = nullptr;
    IoSkipCurrentIrpStackLocation(Irp);
    const bool atTop = Irp->CurrentLocation > Irp->StackCount;

    // Read anew each round, since IoCancelIrp may set it while the walk is under way.
    const bool cancelled = __atomic_load_n(&Irp->Cancel, __ATOMIC_SEQ_CST) != 0;
    if (routine != nullptr && ShouldInvoke(control, Irp->IoStatus.Status, cancelled)) {
      // After the step up, the current location belongs to the driver that installed the routine.
      // At the top there is no such location, so the originator's routine gets a null device.
      PDEVICE_OBJECT device = atTop ? nullptr : IoGetCurrentIrpStackLocation(Irp)->DeviceObject;
      // From here the routine's owner has the IRP: the top one may free it as
      // soon as its routine has signalled, so the IRP is not touched after a
      // routine that keeps it.
      detail::IrpTransition(Irp, atTop ? IrpMove::ToTop : IrpMove::ToRoutineBelow);
      KIRQL before = KeGetCurrentIrql();
      NTSTATUS result = routine(device, Irp, context);
      KIRQL after = KeGetCurrentIrql();
      if (after != before) {
        Failf("a completion routine was called at %s and returned at %s",
              detail::IrqlName(before), detail::IrqlName(after));
      }
      if (result == STATUS_MORE_PROCESSING_REQUIRED) return;
      IrpState state;
      // Looks the IRP up by address without reading its memory, which the routine may have freed.
      if (!detail::IrpGetState(Irp, &state)) {
        Failf("a completion routine let IRP %p go without returning "
              "STATUS_MORE_PROCESSING_REQUIRED",
              static_cast<void*>(Irp));
        return;
      }
      detail::IrpTransition(Irp, IrpMove::BackToCompletion);
    } else if (Irp->PendingReturned && !atTop) {
      // No routine ran to pass the pending mark on, so it is carried up here. At the top this is
      // skipped, because the current location then lies past the array.
      IoMarkIrpPending(Irp);
    }
    if (atTop) break;
  }

  if (Irp->KdInternalFlags & detail::kIrpBuiltByIoManager) {
    FinishIoManagerIrp(Irp);
    return;
  }
  detail::IrpTransition(Irp, IrpMove::ToTop);
  Failf("IRP %p, allocated by a driver, completed to the top without a completion routine "
        "returning STATUS_MORE_PROCESSING_REQUIRED; nobody owns it now",
        static_cast<void*>(Irp));
}

BOOLEAN IoCancelIrp(PIRP Irp) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoCancelIrp");
  if (!detail::IrpIsKnown(Irp, "IoCancelIrp")) return FALSE;
  KIRQL irql = PASSIVE_LEVEL;
  IoAcquireCancelSpinLock(&irql);
  // Set before the routine is taken out, so a driver that installs its routine after the exchange
  // and then tests Cancel sees the request.
  __atomic_store_n(&Irp->Cancel, static_cast<BOOLEAN>(TRUE), __ATOMIC_SEQ_CST);
  PDRIVER_CANCEL routine = IoSetCancelRoutine(Irp, nullptr);
  if (routine == nullptr) {
    IoReleaseCancelSpinLock(irql);
    return FALSE;
  }
  // Stored before the call because the routine releases the lock with this level.
  Irp->CancelIrql = irql;
  routine(IoGetCurrentIrpStackLocation(Irp)->DeviceObject, Irp);
  // Compared with this thread's token, because another thread may rightly have taken the lock
  // since the routine released it.
  if (__atomic_load_n(&g_cancelSpinLock, __ATOMIC_RELAXED) == detail::SelfToken()) {
    Failf("a cancel routine returned without releasing the cancel spin lock");
    IoReleaseCancelSpinLock(irql);
  }
  return TRUE;
}

VOID IoAcquireCancelSpinLock(PKIRQL Irql) { KeAcquireSpinLock(&g_cancelSpinLock, Irql); }

VOID IoReleaseCancelSpinLock(KIRQL Irql) { KeReleaseSpinLock(&g_cancelSpinLock, Irql); }

// The caller's output buffer, status block and event are stored by pointer and must stay valid
// until completion.
PIRP IoBuildDeviceIoControlRequest(ULONG IoControlCode, PDEVICE_OBJECT DeviceObject,
                                   PVOID InputBuffer, ULONG InputBufferLength,
                                   PVOID OutputBuffer, ULONG OutputBufferLength,
                                   BOOLEAN InternalDeviceIoControl, PKEVENT Event,
                                   PIO_STATUS_BLOCK IoStatusBlock) {
  detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
  // The method is the low two bits: code 0x222003 gives 3, METHOD_NEITHER.
  const ULONG method = IoControlCode & 3;
  if (method == METHOD_IN_DIRECT || method == METHOD_OUT_DIRECT) {
    Failf("IoBuildDeviceIoControlRequest for code 0x%08X: direct I/O is not supported",
          IoControlCode);
    return nullptr;
  }
  PIRP irp = detail::AllocateIrp(DeviceObject->StackSize, detail::kIrpBuiltByIoManager);
  if (irp == nullptr) return nullptr;

  PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
  next->MajorFunction =
      InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
  next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
  next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
  next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;

  if (method == METHOD_BUFFERED) {
    // One buffer serves both directions: 8 bytes in and 64 out allocate 64, with the input in the
    // first 8.
    const ULONG size = std::max(InputBufferLength, OutputBufferLength);
    if (size != 0) {
      // Zeroed, so that output the driver does not write reads as zeros and
      // not as stale memory.
      PVOID buffer = std::calloc(1, size);
      if (buffer == nullptr) {
        // The IRP is already in the ownership table, so its entry must go before its memory does.
        detail::IrpForget(irp, "IoBuildDeviceIoControlRequest");
        detail::ReleaseIrpMemory(irp);
        return nullptr;
      }
      if (InputBufferLength != 0) std::memcpy(buffer, InputBuffer, InputBufferLength);
      irp->AssociatedIrp.SystemBuffer = buffer;
      irp->Flags = IRP_BUFFERED_IO | IRP_DEALLOCATE_BUFFER;
      // This flag is what makes completion copy the system buffer back to UserBuffer.
      if (OutputBufferLength != 0) irp->Flags |= IRP_INPUT_OPERATION;
    } else {
      irp->Flags = IRP_BUFFERED_IO;
    }
  } else {
    next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
  }
  irp->UserBuffer = OutputBuffer;
  // The limit that completion holds the driver's reported byte count to.
  irp->KdUserBufferLength = OutputBufferLength;
  irp->UserIosb = IoStatusBlock;
  irp->UserEvent = Event;
  irp->RequestorMode = KernelMode;
  return irp;
}
