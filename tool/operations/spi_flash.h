// SPI flash programming through the chip's memory windows: command frames go
// out bit-reversed through the 4096-byte write window, the flash comes back
// through the 512-byte read window whose base is set in REG_FLASH_READ_BLOCK.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

#include "tool/efuse/adapter_device.h"
#include "tool/efuse/run_stop.h"
#include "tool/operations/spi_flash_fault.h"

namespace kd5510 {

// Hears each progress line of a programming operation as it begins a phase.
using ProgressLine = std::function<void(std::string_view line)>;
// Hears how far the phase begun by the last line has got: image bytes
// written, or flash bytes read back, of `total`.
using ProgressBytes = std::function<void(uint64_t done, uint64_t total)>;

// The image goes to the flash behind this many zero bytes.
constexpr uint32_t SPI_IMAGE_PREFIX_SIZE = 4096;
// Page program frames carry 24-bit addresses: no flash reaches further.
constexpr uint64_t SPI_ADDRESSABLE_BYTES = uint64_t{1} << 24;
// The longest image file that goes behind the prefix.
constexpr uint64_t SPI_IMAGE_ROOM = SPI_ADDRESSABLE_BYTES - SPI_IMAGE_PREFIX_SIZE;
// Bytes of the stream per write request (the first request carries 4), and
// of the flash per read request.
constexpr uint32_t SPI_WRITE_CHUNK = 512;
constexpr uint32_t SPI_READ_CHUNK = 64;
// How long the erase may keep the flash engine busy. Page program frames
// carry 24-bit addresses, so the largest flash this can program is 16 MiB;
// a chip erase of such a part takes up to about 200 s at worst. The bound
// leaves room above that; reaching it fails the adapter.
constexpr std::chrono::milliseconds SPI_ERASE_BUSY_BOUND{300'000};

// Reverses the bit order of each of `count` bytes in place.
void ReverseBits(uint8_t* buffer, uint32_t count);

// The page frames for an image of `length` bytes, in page order and not yet
// reversed: 0x80, write enable, 0xFF, page program, the 24-bit address, 256
// data bytes, 0xFF. A last page the image does not fill is filled with 0xFF,
// the erased value, so it programs nothing there. Empty for length 0.
std::vector<uint8_t> BuildSpiPageStream(const uint8_t* image, uint32_t length);

// Write enable, then chip erase, then REG_FLASH_BUSY polled back to back
// until it reads 0. Fails when a request fails, when the engine is still
// busy at `busyBound`, or when `stop` is set.
int EraseSpiFlash(CAdapterDevice& device, const RunStopFlag* stop = nullptr,
                  std::chrono::milliseconds busyBound = SPI_ERASE_BUSY_BOUND);

// Sends the reversed page stream of `image`: its first 4 bytes at window
// offset 0, then chunks of up to 512 bytes at offset (stream position mod
// 4096). Fails at the first failed request, for an empty image, for a
// stream that cannot be allocated, or when `stop` is set.
int WriteSpiImage(CAdapterDevice& device, const uint8_t* image, uint32_t length,
                  const RunStopFlag* stop = nullptr, const ProgressBytes& bytes = {});

// Reads `length` bytes of the flash from address 0 into `buffer`, 64 at a
// time, setting the read window's base before each chunk. Fails at the first
// failed or short request, or when `stop` is set.
int ReadSpiFlash(CAdapterDevice& device, uint8_t* buffer, uint32_t length,
                 const RunStopFlag* stop = nullptr, const ProgressBytes& bytes = {});

// Hears the image file's bytes once they are loaded for writing.
using ImageLoaded = std::function<void(const uint8_t* bytes, uint32_t length)>;

// Erases the flash of `device`, writes .\KD5510.ISO behind the zero prefix,
// reads the flash back and compares. Hands `progress` a line before each
// phase; gives no line of its own for a failure. The image is opened after
// the erase; only its length is looked at before, so that an image past the
// flash's 24-bit addresses fails with the flash untouched. Where a failure
// shows its cause (that, a flash too small for the image, a byte that reads
// back wrong), `fault` gets it; `loaded` hears the image it writes.
int ProgramSpiFlash(CAdapterDevice& device, const RunStopFlag* stop, const ProgressLine& progress,
                    const ProgressBytes& bytes = {}, SpiFlashFault* fault = nullptr,
                    const ImageLoaded& loaded = {});

}  // namespace kd5510
