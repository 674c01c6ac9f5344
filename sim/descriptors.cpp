/*
 * Builds the byte images of the USB device, configuration and string descriptors from a ChipConfig
 * or a DescriptorLayout. Bytes are laid down in wire order, with 16-bit fields low byte first
 * through Push16. Nothing is cached, so a result reflects just the arguments of that call. The
 * endpoint helpers judge an address by its value alone.
 */
#include "sim/descriptors.h"

#include <algorithm>

namespace kd5510::sim {

namespace {

constexpr uint8_t kTypeDevice = 1;
constexpr uint8_t kTypeConfiguration = 2;
constexpr uint8_t kTypeString = 3;
constexpr uint8_t kTypeInterface = 4;
constexpr uint8_t kTypeEndpoint = 5;
constexpr uint8_t kAttrBulk = 0x02;
constexpr uint8_t kAttrInterrupt = 0x03;
constexpr uint8_t kConfigAttributes = 0xA0;  // bus powered, remote wake-up
constexpr uint8_t kMaxPower = 50;            // 100 mA in 2 mA units
constexpr uint8_t kVendorClass = 0xFF;
constexpr uint16_t kBulkPacket = 512;
constexpr uint16_t kInterruptPacket = 8;
constexpr uint8_t kInterruptInterval = 8;
constexpr uint16_t kLanguageEnglishUs = 0x0409;

void Push16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A descriptor field as stored: served as long as its bLength says, kept
// inside the field and never shorter than its own header.
std::vector<uint8_t> StoredString(const uint8_t* field, size_t capacity) {
  // The length byte can come from efuse data and hold any value, so it is clamped before the copy:
  // with a capacity of 34, a stored 0 serves 2 bytes and a stored 200 serves 34. The capacity must
  // be at least 2 for the clamp to be valid.
  const size_t length = std::clamp<size_t>(field[0], 2, capacity);
  std::vector<uint8_t> out(field, field + length);
  // The served bLength has to equal the number of bytes returned, so a clamped length replaces the
  // stored one.
  out[0] = static_cast<uint8_t>(length);
  return out;
}

}  // namespace

bool KnownEndpoint(uint8_t address) {
  return address == EP_BULK_IN || address == EP_BULK_OUT || address == EP_INTERRUPT_IN ||
         address == EP_EXTRA_BULK_OUT;
}

bool IsInEndpoint(uint8_t address) { return (address & 0x80) != 0; }

std::vector<uint8_t> DeviceDescriptor(const ChipConfig& config) {
  std::vector<uint8_t> d = {18, kTypeDevice};
  Push16(d, 0x0200);  // USB 2.0
  d.push_back(0x00);  // class per interface
  d.push_back(0x00);
  d.push_back(0x00);
  d.push_back(64);  // endpoint 0 packet size
  Push16(d, config.vendorId);
  Push16(d, config.productId);
  Push16(d, 0x0100);  // device release 1.00
  d.push_back(STRING_MANUFACTURER);
  d.push_back(STRING_PRODUCT);
  d.push_back(STRING_SERIAL);
  d.push_back(1);  // configurations
  return d;
}

std::vector<uint8_t> ConfigurationDescriptor(const DescriptorLayout& layout) {
  const size_t endpoints = layout.hasInterface ? layout.endpoints.size() : 0;
  // Counts the configuration header, the interface and 7 bytes per endpoint: three endpoints give
  // 9 + 9 + 21 = 39. Without an interface the endpoint list is ignored.
  const uint16_t total = static_cast<uint16_t>(9 + (layout.hasInterface ? 9 + 7 * endpoints : 0));
  std::vector<uint8_t> d = {9, kTypeConfiguration};
  Push16(d, total);
  d.push_back(layout.hasInterface ? 1 : 0);
  d.push_back(1);  // bConfigurationValue
  d.push_back(0);
  d.push_back(kConfigAttributes);
  d.push_back(kMaxPower);
  if (!layout.hasInterface) return d;
  d.insert(d.end(), {9, kTypeInterface, 0, 0, static_cast<uint8_t>(endpoints), kVendorClass,
                     kVendorClass, 0x00, 0});
  for (uint8_t address : layout.endpoints) {
    const bool interrupt = address == EP_INTERRUPT_IN;
    d.insert(d.end(), {7, kTypeEndpoint, address, interrupt ? kAttrInterrupt : kAttrBulk});
    Push16(d, interrupt ? kInterruptPacket : kBulkPacket);
    d.push_back(interrupt ? kInterruptInterval : 0);
  }
  return d;
}

bool StringDescriptor(uint8_t index, const ChipConfig& config, std::vector<uint8_t>* out) {
  switch (index) {
    // Index 0 is not text but the list of language codes; its single 2-byte code makes the length
    // 4.
    case 0:
      *out = {4, kTypeString};
      Push16(*out, kLanguageEnglishUs);
      return true;
    case STRING_MANUFACTURER:
      *out = StoredString(config.manufacturer.data(), config.manufacturer.size());
      return true;
    case STRING_PRODUCT:
      *out = StoredString(config.product.data(), config.product.size());
      return true;
    case STRING_SERIAL: {
      static const char kHex[] = "0123456789ABCDEF";
      *out = {2 + 2 * 12, kTypeString};
      for (uint8_t b : config.mac) {
        // High nibble first, each digit as one UTF-16LE unit: 0x4F becomes 34 00 46 00. Twelve
        // digits fill the 24 bytes that follow the header.
        Push16(*out, static_cast<uint8_t>(kHex[b >> 4]));
        Push16(*out, static_cast<uint8_t>(kHex[b & 0x0F]));
      }
      return true;
    }
    default:
      // *out keeps whatever it held, so the caller has to go by the return value.
      return false;
  }
}

}  // namespace kd5510::sim
