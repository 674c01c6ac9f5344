// Kernel debug output. It goes to a sink the host chooses (stderr unless
// set), one formatted message per call, exactly as formatted.
#pragma once

#include <functional>
#include <string_view>

#include "platform/kernel/types.h"

// Importance of a message, most severe first; DbgPrint writes at the info
// level, DbgPrintEx at the level it is given. The component is kept for the
// driver's sake and not filtered on.
#define DPFLTR_IHVNETWORK_ID 0u
#define DPFLTR_ERROR_LEVEL 0u
#define DPFLTR_WARNING_LEVEL 1u
#define DPFLTR_TRACE_LEVEL 2u
#define DPFLTR_INFO_LEVEL 3u

ULONG DbgPrint(PCSTR Format, ...) __attribute__((format(printf, 1, 2)));
ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...)
    __attribute__((format(printf, 3, 4)));
#define KdPrint(args) DbgPrint args

namespace kd5510::kernel {

using DebugSink = std::function<void(ULONG level, std::string_view message)>;

// Installs `sink` (null: back to stderr) and returns the previous one.
DebugSink SetDebugSink(DebugSink sink);

}  // namespace kd5510::kernel
