// The dispatcher lock that every waitable object's state lives under, for
// the kernel layer's own files.
#pragma once

#include <mutex>

#include "platform/kernel/dispatcher.h"

namespace kd5510::kernel::detail {

std::mutex& DispatcherLock();
// Wakes the threads waiting on `object`; call with the dispatcher lock held.
void WakeWaiters(const DISPATCHER_HEADER* object);

}  // namespace kd5510::kernel::detail
