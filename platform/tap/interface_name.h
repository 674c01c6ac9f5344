// Linux interface names: what the kernel takes as a name, and names made
// from a format with one `%u` for an index (`kd%u` gives kd0, kd1, ...).
// Pure: no system calls.
#pragma once

#include <string>

namespace kd5510::tap {

// The longest name the kernel takes (IFNAMSIZ less its terminating NUL).
constexpr size_t kMaxInterfaceName = 15;

// 1 to 15 bytes, not "." or "..", none of '/', ':', '%', blanks or control
// characters.
bool IsValidInterfaceName(const std::string& name);

// The format with its one `%u` replaced by `index`. False with `error` set
// when the format has no `%u`, more than one, any other '%' (a name holds
// none), or gives an invalid name for `index`.
bool FormatInterfaceName(const std::string& format, unsigned index, std::string* name,
                         std::string* error);

}  // namespace kd5510::tap
