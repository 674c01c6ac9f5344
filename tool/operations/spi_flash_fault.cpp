/*
 * Turns a failed flash read-back into a cause, and a cause into one line of text. CompareFault
 * finds the first differing byte, then asks FlashSizeShownByWrap whether the whole read-back fits
 * a smaller flash, and falls back to the single byte when no size fits. Lengths and addresses
 * count the programmed stream, zero prefix included.
 */
#include "tool/operations/spi_flash_fault.h"

#include <cstdio>

#include "tool/operations/operation_texts.h"
#include "tool/operations/spi_flash.h"

namespace kd5510 {

namespace {

// Whether `readBack` is what a flash of `size` bytes holds after `image`
// was programmed onto it from erased.
bool ReadBackWrapsAt(const uint8_t* image, const uint8_t* readBack, uint64_t length, uint64_t size) {
  // Each j is one flash cell. With size 8192 and length 12288, cells 0 to 4095 take two image
  // bytes each and cells 4096 to 8191 take one.
  for (uint64_t j = 0; j < size && j < length; ++j) {
    // Starts from the erased value, which leaves the first AND unchanged.
    uint8_t held = 0xFF;
    for (uint64_t k = j; k < length; k += size) held &= image[k];
    for (uint64_t k = j; k < length; k += size) {
      if (readBack[k] != held) return false;
    }
  }
  return true;
}

// `digits` is a minimum width: a larger value prints in full, and 16 digits of a 64-bit value
// still fit the buffer.
std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

uint64_t FlashSizeShownByWrap(const uint8_t* image, const uint8_t* readBack, uint64_t length) {
  if (image == nullptr || readBack == nullptr) return 0;
  // A flash no larger than the prefix would read back zeros only, which a
  // flash that lost its data shows as well: sizes start above it.
  for (uint64_t size = 2 * uint64_t{SPI_IMAGE_PREFIX_SIZE}; size < length; size *= 2) {
    // Sizes rise, so the smallest fit wins. A length of 20480 tries 8192 and 16384; one of 8192 or
    // less tries none.
    if (ReadBackWrapsAt(image, readBack, length, size)) return size;
  }
  return 0;
}

SpiFlashFault CompareFault(const uint8_t* image, const uint8_t* readBack, uint64_t length) {
  SpiFlashFault fault;
  uint64_t first = 0;
  while (first < length && image[first] == readBack[first]) ++first;
  if (first == length) return fault;
  fault.needed = length;
  // A stream no longer than the prefix gives 0, where the unsigned subtraction could wrap to a
  // huge count.
  fault.imageLength = length > SPI_IMAGE_PREFIX_SIZE ? length - SPI_IMAGE_PREFIX_SIZE : 0;
  // Asked before the single byte is reported, since a wrapped flash also has a first differing
  // byte, which would hide the real cause.
  if (const uint64_t size = FlashSizeShownByWrap(image, readBack, length)) {
    fault.kind = SpiFlashFault::Kind::FlashTooSmall;
    fault.flashSize = size;
    return fault;
  }
  fault.kind = SpiFlashFault::Kind::ReadBackDiffers;
  fault.address = first;
  fault.expected = image[first];
  fault.found = readBack[first];
  return fault;
}

std::string DescribeSpiFlashFault(const SpiFlashFault& fault) {
  const std::string image = "./" + std::string(SPI_IMAGE_BASE_NAME) + " does not fit the flash: the image holds " +
                            std::to_string(fault.imageLength) + " bytes, " + std::to_string(fault.needed) +
                            " with the " + std::to_string(SPI_IMAGE_PREFIX_SIZE) + "-byte zero prefix";
  switch (fault.kind) {
    case SpiFlashFault::Kind::None:
      return {};
    case SpiFlashFault::Kind::PastAddresses:
      return image + ", past the " + std::to_string(SPI_ADDRESSABLE_BYTES) +
             " bytes that 24-bit flash addresses reach; nothing was erased";
    case SpiFlashFault::Kind::FlashTooSmall:
      return image + ", and the flash holds " +
             std::to_string(fault.flashSize) + " (its read-back starts over at address 0x" +
             Hex(fault.flashSize, 6) + "); the flash now holds the image cut short";
    case SpiFlashFault::Kind::ReadBackDiffers:
      // The address counts from the start of the flash: 0x001010 is byte 0x10 of the image file,
      // behind the 4096 zeros.
      return "the flash reads back " + Hex(fault.found, 2) + " at address 0x" + Hex(fault.address, 6) +
             " where the image has " + Hex(fault.expected, 2);
  }
  return {};
}

}  // namespace kd5510
