// How the names the tool passes map onto this system: "\\.\NAME" is the
// control endpoint NAME in the device directory; any other name is a file
// path whose backslashes are directory separators, so ".\log.txt" is
// relative to the working directory.
#pragma once

#include <string>
#include <string_view>

#include "platform/win32/win32_types.h"

namespace kd5510::win32 {

struct ResolvedName {
  bool isDevice = false;
  std::string path;  // endpoint or file path
};

// Fills `resolved`, or returns the Win32 error for a name this system cannot
// reach: drive letters, network paths and device names that are not a
// plain base name.
DWORD ResolveWin32Name(std::string_view name, ResolvedName& resolved);

}  // namespace kd5510::win32
