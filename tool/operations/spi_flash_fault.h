// Why an SPI programming operation failed, where it can tell more than the
// progress line it stopped at. The dialog's texts stay as they are; the
// command line names the cause.
#pragma once

#include <cstdint>
#include <string>

namespace kd5510 {

struct SpiFlashFault {
  enum class Kind {
    None,
    // The image reaches past the 24-bit addresses of the page frames; found
    // before the erase, so the flash was not touched.
    PastAddresses,
    // The read-back starts over at `flashSize`: the flash is that small, and
    // the image, written on past its end, landed over its start.
    FlashTooSmall,
    // A flash byte reads back other than the image has it.
    ReadBackDiffers,
  };
  Kind kind = Kind::None;
  uint64_t imageLength = 0;  // bytes of the image file
  uint64_t needed = 0;       // flash bytes it takes, the zero prefix included
  uint64_t flashSize = 0;    // FlashTooSmall
  uint64_t address = 0;      // ReadBackDiffers: the first flash address that differs
  uint8_t expected = 0;      // ReadBackDiffers: the image's byte there
  uint8_t found = 0;         // ReadBackDiffers: the flash's byte there
};

// The flash size a failed read-back of `image` shows, or 0 when it shows
// none. NOR flash addresses wrap at the flash's size, and a program only
// clears bits, so on a flash of F bytes every address j ends up holding the
// AND of the image bytes j, j + F, j + 2F, ..., and reads back so at each
// of those addresses. A read-back that is exactly that, for a power of two F
// (flash parts come in those) above the zero prefix and below `length`,
// names F; a fault of any other kind almost never looks like it. The
// smallest such F is the one named.
uint64_t FlashSizeShownByWrap(const uint8_t* image, const uint8_t* readBack, uint64_t length);

// The fault a failed compare shows: the flash too small, else the first
// differing byte; None when both are equal.
SpiFlashFault CompareFault(const uint8_t* image, const uint8_t* readBack, uint64_t length);

// One line naming the cause, without line end; empty for None.
std::string DescribeSpiFlashFault(const SpiFlashFault& fault);

}  // namespace kd5510
