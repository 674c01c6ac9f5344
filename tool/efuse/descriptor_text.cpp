#include "tool/efuse/descriptor_text.h"

namespace kd5510 {

std::string DescriptorNarrowText(std::span<const uint8_t> descriptor) {
  if (descriptor.size() < 4) return {};
  const int bLength = descriptor[0];
  if (bLength < 4) return {};
  const size_t promised = static_cast<size_t>((bLength - 2) / 2);
  const size_t held = (descriptor.size() - 2) / 2;
  const size_t chars = promised < held ? promised : held;
  std::string text;
  text.reserve(chars);
  for (size_t i = 0; i < chars; ++i) text.push_back(static_cast<char>(descriptor[2 + 2 * i]));
  return text;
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
