// Per-thread interrupt request level. Every thread starts at PASSIVE_LEVEL;
// spin locks raise to DISPATCH_LEVEL, and threads that stand for completion
// context (the host controller's) raise for their whole run.
#pragma once

#include "platform/kernel/types.h"

KIRQL KeGetCurrentIrql();
// NewIrql must not be below the current level.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
// NewIrql must not be above the current level.
VOID KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();

namespace kd5510::kernel {

// Runs the enclosing scope at `level` (at least the current one) and
// restores the previous level at its end.
class ScopedIrql {
 public:
  explicit ScopedIrql(KIRQL level) { KeRaiseIrql(level, &old_); }
  ~ScopedIrql() { KeLowerIrql(old_); }
  ScopedIrql(const ScopedIrql&) = delete;
  ScopedIrql& operator=(const ScopedIrql&) = delete;

 private:
  KIRQL old_ = PASSIVE_LEVEL;
};

}  // namespace kd5510::kernel
