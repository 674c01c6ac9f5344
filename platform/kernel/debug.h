// Kernel debug output. It goes to a sink the host chooses (stderr unless
// set), one formatted message per call, exactly as formatted.
#pragma once

#include <functional>
#include <string_view>

#include "platform/kernel/types.h"

ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));
#define KdPrint(args) DbgPrint args

namespace kd5510::kernel {

using DebugSink = std::function<void(std::string_view message)>;

// Installs `sink` (null: back to stderr) and returns the previous one.
DebugSink SetDebugSink(DebugSink sink);

}  // namespace kd5510::kernel
