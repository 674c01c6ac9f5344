/*
 * Keeps a simulated interrupt level in the state Self() returns; raising and lowering check the
 * direction of the change and leave the level as it was when they refuse.
 */
#include "platform/kernel/irql.h"

#include "platform/kernel/verifier_internal.h"

using kd5510::kernel::detail::Failf;
using kd5510::kernel::detail::IrqlName;
using kd5510::kernel::detail::Self;

KIRQL KeGetCurrentIrql() { return Self().Irql; }

// OldIrql is filled even when the raise is refused, so a paired KeLowerIrql is still given a valid
// level.
VOID KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  KIRQL current = Self().Irql;
  *OldIrql = current;
  if (NewIrql < current) {
    Failf("KeRaiseIrql to %s from the higher %s", IrqlName(NewIrql), IrqlName(current));
    return;
  }
  if (NewIrql > DISPATCH_LEVEL) {
    Failf("KeRaiseIrql to %s, above DISPATCH_LEVEL", IrqlName(NewIrql));
    return;
  }
  Self().Irql = NewIrql;
}

VOID KeLowerIrql(KIRQL NewIrql) {
  KIRQL current = Self().Irql;
  if (NewIrql > current) {
    Failf("KeLowerIrql to %s from the lower %s", IrqlName(NewIrql), IrqlName(current));
    return;
  }
  Self().Irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old = PASSIVE_LEVEL;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}
