#include "tool/efuse/descriptor_text.h"

#include "tool/efuse/hex_text.h"

namespace kd5510 {
namespace {

constexpr uint8_t kFirstPrintable = 0x20;
constexpr uint8_t kLastPrintable = 0x7E;

// The units a descriptor's text has, read only within `descriptor`.
size_t UnitCount(std::span<const uint8_t> descriptor) {
  if (descriptor.size() < 4) return 0;
  const int bLength = descriptor[0];
  if (bLength < 4) return 0;
  const size_t promised = static_cast<size_t>((bLength - 2) / 2);
  const size_t held = (descriptor.size() - 2) / 2;
  return promised < held ? promised : held;
}

// The length of the well-formed UTF-8 sequence that starts `text[at]`
// (RFC 3629: no overlong forms, no surrogates, nothing above U+10FFFF),
// or 0 when none starts there.
size_t Utf8SequenceAt(const std::string& text, size_t at) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[at + k]); };
  const uint8_t lead = byte(0);
  size_t length = 0;
  uint8_t low = 0x80;  // the range of the second byte, narrower for some leads
  uint8_t high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  if (byte(1) < low || byte(1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(k) < 0x80 || byte(k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string DescriptorNarrowText(std::span<const uint8_t> descriptor) {
  const size_t chars = UnitCount(descriptor);
  std::string text;
  text.reserve(chars);
  for (size_t i = 0; i < chars; ++i) text.push_back(static_cast<char>(descriptor[2 + 2 * i]));
  return text;
}

std::string DescriptorReportText(std::span<const uint8_t> descriptor) {
  const std::string narrow = DescriptorNarrowText(descriptor);
  std::string shown;
  shown.reserve(narrow.size());
  size_t i = 0;
  while (i < narrow.size()) {
    const auto c = static_cast<uint8_t>(narrow[i]);
    if (c >= kFirstPrintable && c <= kLastPrintable) {
      shown += narrow[i++];
      continue;
    }
    if (const size_t sequence = Utf8SequenceAt(narrow, i)) {
      shown.append(narrow, i, sequence);
      i += sequence;
      continue;
    }
    // The whole unit, high byte first, as it sits in the descriptor.
    const uint8_t unit[] = {descriptor[3 + 2 * i], descriptor[2 + 2 * i]};
    shown += "\\u";
    shown += HexDigits(unit);
    ++i;
  }
  return shown;
}

std::vector<uint8_t> BuildStringDescriptor(std::string_view text) {
  std::vector<uint8_t> descriptor;
  descriptor.reserve(2 + 2 * text.size());
  descriptor.push_back(static_cast<uint8_t>(2 + 2 * text.size()));
  descriptor.push_back(USB_STRING_DESCRIPTOR_TYPE);
  for (char c : text) {
    descriptor.push_back(static_cast<uint8_t>(c));
    descriptor.push_back(0x00);
  }
  return descriptor;
}

}  // namespace kd5510
