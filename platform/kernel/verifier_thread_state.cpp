// What the verifier knows of the calling thread: its level and the locks
// it holds.
#include "platform/kernel/verifier_internal.h"

namespace kd5510::kernel::detail {

constinit thread_local ThreadState t_self;

const char* IrqlName(KIRQL irql) {
  switch (irql) {
    case PASSIVE_LEVEL:
      return "PASSIVE_LEVEL";
    case APC_LEVEL:
      return "APC_LEVEL";
    case DISPATCH_LEVEL:
      return "DISPATCH_LEVEL";
    default:
      return "an unknown level";
  }
}

void RequireIrqlAtMost(KIRQL maximum, const char* call) {
  KIRQL current = Self().Irql;
  if (current > maximum) {
    Failf("%s called at %s; it needs %s or below", call, IrqlName(current), IrqlName(maximum));
  }
}

}  // namespace kd5510::kernel::detail
