// USB string descriptors as the tool's 8-bit texts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kd5510 {

constexpr uint8_t USB_STRING_DESCRIPTOR_TYPE = 0x03;

// The low byte of each of the first (bLength - 2) / 2 code units, read only
// within `descriptor`: a bLength promising more than the field holds gives
// as many characters as fit, a bLength below 4 an empty text.
std::string DescriptorNarrowText(std::span<const uint8_t> descriptor);

// The narrow text as a report shows it, valid UTF-8 without control
// characters whatever the descriptor holds: printable ASCII and whole UTF-8
// sequences stay as the narrow text has them; any other character (NUL and
// the other controls, DEL, a byte above 0x7F outside a UTF-8 sequence)
// becomes its code unit written "\uXXXX". An area cut short by a failed
// burn must still report every field, and a NUL or a stray byte would end
// the message text or break a JSON document.
std::string DescriptorReportText(std::span<const uint8_t> descriptor);

// The descriptor of an 8-bit text: bLength = 2n + 2, type 0x03, then each
// byte as a UTF-16LE code unit with a zero high byte. The text must be
// short enough for bLength to fit its byte (at most 126 bytes).
std::vector<uint8_t> BuildStringDescriptor(std::string_view text);

}  // namespace kd5510
