// A profile value as an integer, read the platform's way: blanks and other
// control characters skipped, one optional sign, then decimal digits, or
// hexadecimal, octal or binary ones after "0x", "0o" or "0b" (lower case
// only), up to the first character that is not a digit of that base. The
// number is taken modulo 2^32; text without digits is 0.
#pragma once

#include <cstdint>
#include <string_view>

namespace kd5510::win32 {

uint32_t ProfileInteger(std::string_view text);

}  // namespace kd5510::win32
