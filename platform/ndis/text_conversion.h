// UTF-16 counted strings (what NDIS hands around) to and from the UTF-8
// text of the registry files.
#pragma once

#include <string>
#include <string_view>

#include "platform/kernel/types.h"

namespace kd5510::ndis {

// False for an unpaired surrogate.
bool Utf16ToUtf8(const WCHAR* text, SIZE_T chars, std::string* out);
// False for bytes that are not well-formed UTF-8.
bool Utf8ToUtf16(std::string_view text, std::u16string* out);

// ASCII letters compared without case; every other byte exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace kd5510::ndis
