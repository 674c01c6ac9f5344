// The connection behind a control-device handle.
#pragma once

#include <string>

#include "platform/win32/win32_types.h"

namespace kd5510::win32 {

// Connects to the endpoint socket at `path`; fills `fd` or returns the
// Win32 error (ERROR_FILE_NOT_FOUND when no device serves that name).
DWORD ConnectEndpoint(const std::string& path, int& fd);

}  // namespace kd5510::win32
