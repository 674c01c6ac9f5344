/*
 * Allocates, resets and frees IRPs, each a single block holding the header and its stack
 * locations. Allocation enters the IRP in the ownership table as Owned; freeing and reuse consult
 * that table before they touch the packet, so one that is unknown or in flight is reported and
 * left alone. The I/O manager allocates through the same AllocateIrp, but with an internal flag
 * that makes completion free the IRP.
 */
#include "platform/kernel/irp.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/io_internal.h"
#include "platform/kernel/verifier_internal.h"

namespace detail = kd5510::kernel::detail;

namespace kd5510::kernel::detail {

PIO_STACK_LOCATION IrpStack(PIRP irp) { return reinterpret_cast<PIO_STACK_LOCATION>(irp + 1); }

// Leaves the IRP with its sender, one past the last location: for a stack size of 2,
// CurrentLocation is 3 and the pointer is at index 2, so the next location is index 1.
void InitializeIrp(PIRP irp, CCHAR stackSize, ULONG internalFlags) {
  const SIZE_T size = sizeof(IRP) + static_cast<SIZE_T>(stackSize) * sizeof(IO_STACK_LOCATION);
  std::memset(static_cast<void*>(irp), 0, size);
  irp->Type = IO_TYPE_IRP;
  irp->Size = static_cast<USHORT>(size);
  irp->StackCount = stackSize;
  irp->CurrentLocation = static_cast<CCHAR>(stackSize + 1);
  irp->Tail.Overlay.CurrentStackLocation = IrpStack(irp) + stackSize;
  irp->KdInternalFlags = internalFlags;
  InitializeListHead(&irp->Tail.Overlay.ListEntry);
}

PIRP AllocateIrp(CCHAR stackSize, ULONG internalFlags) {
  // With 0 locations CurrentLocation would start at 1, which IoCallDriver refuses.
  if (stackSize < 1) {
    Failf("IoAllocateIrp with a stack size of %d; a sendable IRP needs at least 1",
          static_cast<int>(stackSize));
    return nullptr;
  }
  if (ShouldFailIrpAllocation()) return nullptr;
  const SIZE_T size = sizeof(IRP) + static_cast<SIZE_T>(stackSize) * sizeof(IO_STACK_LOCATION);
  auto* irp = static_cast<PIRP>(std::malloc(size));
  if (irp == nullptr) return nullptr;
  InitializeIrp(irp, stackSize, internalFlags);
  IrpRecord(irp);
  return irp;
}

void ReleaseIrpMemory(PIRP irp) { std::free(irp); }

}  // namespace kd5510::kernel::detail

PIRP IoAllocateIrp(CCHAR StackSize, BOOLEAN /*ChargeQuota*/) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
  return detail::AllocateIrp(StackSize, 0);
}

VOID IoFreeIrp(PIRP Irp) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
  // Removes the table entry before the memory is released, since malloc may give the same address
  // to a new IRP at once.
  if (!detail::IrpForget(Irp, "IoFreeIrp")) return;
  if (Irp->CancelRoutine != nullptr) {
    detail::Failf("IoFreeIrp of IRP %p with a cancel routine still set",
                  static_cast<void*>(Irp));
  }
  if (Irp->Flags & IRP_DEALLOCATE_BUFFER) std::free(Irp->AssociatedIrp.SystemBuffer);
  detail::ReleaseIrpMemory(Irp);
}

VOID IoReuseIrp(PIRP Irp, NTSTATUS Status) {
  detail::RequireIrqlAtMost(DISPATCH_LEVEL, "IoReuseIrp");
  detail::IrpState state;
  if (!detail::IrpIsKnown(Irp, "IoReuseIrp")) return;
  if (detail::IrpGetState(Irp, &state) && state != detail::IrpState::Owned) {
    detail::Failf("IoReuseIrp of IRP %p while it is in flight (sent down and not completed)",
                  static_cast<void*>(Irp));
    return;
  }
  if (Irp->CancelRoutine != nullptr) {
    detail::Failf("IoReuseIrp of IRP %p with a cancel routine still set",
                  static_cast<void*>(Irp));
  }
  // Must come before InitializeIrp, which wipes the flag and the only pointer to the buffer.
  if (Irp->Flags & IRP_DEALLOCATE_BUFFER) std::free(Irp->AssociatedIrp.SystemBuffer);
  // The stack count and internal flags are passed by value, so they survive the wipe.
  detail::InitializeIrp(Irp, Irp->StackCount, Irp->KdInternalFlags);
  Irp->IoStatus.Status = Status;
}
