#include "tool/operations/spi_flash.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/control_codes.h"
#include "platform/win32/win32.h"
#include "tool/operations/operation_texts.h"
#include "tool/operations/work_file_links.h"

namespace kd5510 {

namespace {

// Page frame layout: start, write enable, fill, page program, address, data, fill.
constexpr uint32_t PAGE_FRAME_ADDRESS_OFFSET = 4;
constexpr uint32_t PAGE_FRAME_DATA_OFFSET = 7;
constexpr uint32_t WRITE_WINDOW_OFFSET_MASK = WRITE_WINDOW_SIZE - 1;     // 0xFFF
constexpr uint32_t READ_WINDOW_OFFSET_MASK = FLASH_READ_BLOCK_SIZE - 1;  // 0x1FF
constexpr uint32_t FLASH_ENGINE_IDLE = 0;

int Request(CAdapterDevice& device, uint32_t code, uint8_t* input, uint32_t inputSize,
            uint8_t* output, uint32_t outputSize, DWORD* returned) {
  DWORD ignored = 0;
  return DeviceIoControl(device.GetHandle(), code, input, inputSize, output, outputSize,
                         returned != nullptr ? returned : &ignored, nullptr)
             ? 1
             : 0;
}

// IOCTL_WRITE_MEMORY: offset and length, then the bytes, into the write window.
int WriteMemory(CAdapterDevice& device, uint32_t offset, const uint8_t* data, uint32_t length) {
  uint8_t input[MEMORY_DATA_OFFSET + SPI_WRITE_CHUNK];
  if (length > SPI_WRITE_CHUNK) return 0;
  StoreLe32(input, offset);
  StoreLe32(input + 4, length);
  std::memcpy(input + MEMORY_DATA_OFFSET, data, length);
  return Request(device, IOCTL_WRITE_MEMORY, input, MEMORY_DATA_OFFSET + length, nullptr, 0,
                 nullptr);
}

// IOCTL_READ_MEMORY: `length` bytes of the read window from `offset`. A reply
// shorter than asked for fails: the missing bytes were never read.
int ReadMemory(CAdapterDevice& device, uint32_t offset, uint8_t* out, uint32_t length) {
  uint8_t input[MEMORY_HEADER_SIZE];
  StoreLe32(input, offset);
  StoreLe32(input + 4, length);
  DWORD returned = 0;
  if (!Request(device, IOCTL_READ_MEMORY, input, sizeof input, out, length, &returned)) return 0;
  if (returned != length) {
    SetLastError(ERROR_INVALID_DATA);
    return 0;
  }
  return 1;
}

int ReadRegister32(CAdapterDevice& device, uint16_t number, uint32_t& value) {
  // Bytes 0-1 name the register; 2-3 go as zero.
  uint8_t input[ADDRESS_FIELD_SIZE] = {};
  StoreLe16(input, number);
  uint8_t output[REGISTER_VALUE_SIZE] = {};
  if (!Request(device, IOCTL_READ_REG32, input, sizeof input, output, sizeof output, nullptr)) {
    return 0;
  }
  value = LoadLe32(output);
  return 1;
}

int WriteRegister32(CAdapterDevice& device, uint16_t number, uint32_t value) {
  uint8_t input[ADDRESS_FIELD_SIZE + REGISTER_VALUE_SIZE];
  StoreLe32(input, number);
  StoreLe32(input + VALUE_FIELD_OFFSET, value);
  return Request(device, IOCTL_WRITE_REG32, input, sizeof input, nullptr, 0, nullptr);
}

int SendCommandFrame(CAdapterDevice& device, uint8_t command) {
  uint8_t frame[SPI_COMMAND_FRAME_SIZE] = {SPI_FRAME_START, command, SPI_FRAME_FILL,
                                           SPI_FRAME_FILL};
  ReverseBits(frame, sizeof frame);
  return WriteMemory(device, 0, frame, sizeof frame);
}

// A buffer of `size` bytes, zeroed; null when it cannot be had.
std::unique_ptr<uint8_t[]> AllocateZeroed(uint32_t size) {
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[size]());
}

void Report(const ProgressLine& progress, std::string_view line) {
  if (progress) progress(line);
}

void Report(const ProgressBytes& bytes, uint64_t done, uint64_t total) {
  if (bytes) bytes(done, total);
}

// Reads the whole image file behind the zero prefix. The file is opened for
// reading and writing and unshared, so a read-only file or one that another
// program holds open fails. A file that reads short, or empty, fails too.
int LoadImage(std::unique_ptr<uint8_t[]>& image, uint32_t& total) {
  if (LinkLeavesWorkingTree(SPI_IMAGE_BASE_NAME)) return 0;
  // Adapters programmed side by side each load the image: unshared opens
  // of one file must not meet.
  static std::mutex oneReader;
  std::lock_guard<std::mutex> hold(oneReader);
  HANDLE file = CreateFileA(SPI_IMAGE_FILE_NAME, GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const DWORD length = GetFileSize(file, nullptr);
  if (length == INVALID_FILE_SIZE || length == 0 || length > SPI_IMAGE_ROOM) {
    CloseHandle(file);
    return 0;
  }
  total = SPI_IMAGE_PREFIX_SIZE + length;
  image = AllocateZeroed(total);
  DWORD read = 0;
  const bool whole = image != nullptr &&
                     ReadFile(file, image.get() + SPI_IMAGE_PREFIX_SIZE, length, &read, nullptr) &&
                     read == length;
  CloseHandle(file);
  return whole ? 1 : 0;
}

// The image file's length, 0 when it cannot be looked at (the open after
// the erase then fails as it would have).
uint64_t ImageLength() {
  std::error_code error;
  const uintmax_t length = std::filesystem::file_size(SPI_IMAGE_BASE_NAME, error);
  return error ? 0 : length;
}

}  // namespace

void ReverseBits(uint8_t* buffer, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t b = buffer[i];
    uint8_t reversed = 0;
    for (int bit = 0; bit < 8; ++bit) {
      reversed = static_cast<uint8_t>((reversed << 1) | (b & 1));
      b = static_cast<uint8_t>(b >> 1);
    }
    buffer[i] = reversed;
  }
}

std::vector<uint8_t> BuildSpiPageStream(const uint8_t* image, uint32_t length) {
  const uint32_t pages = length / SPI_PAGE_SIZE + (length % SPI_PAGE_SIZE != 0 ? 1 : 0);
  std::vector<uint8_t> stream(static_cast<size_t>(pages) * SPI_PAGE_FRAME_SIZE);
  for (uint32_t page = 0; page < pages; ++page) {
    const uint32_t address = page * SPI_PAGE_SIZE;
    uint8_t* frame = stream.data() + static_cast<size_t>(page) * SPI_PAGE_FRAME_SIZE;
    frame[0] = SPI_FRAME_START;
    frame[1] = SPI_CMD_WRITE_ENABLE;
    frame[2] = SPI_FRAME_FILL;
    frame[3] = SPI_CMD_PAGE_PROGRAM;
    frame[PAGE_FRAME_ADDRESS_OFFSET] = static_cast<uint8_t>(address >> 16);
    frame[PAGE_FRAME_ADDRESS_OFFSET + 1] = static_cast<uint8_t>(address >> 8);
    frame[PAGE_FRAME_ADDRESS_OFFSET + 2] = static_cast<uint8_t>(address);
    const uint32_t taken = std::min(SPI_PAGE_SIZE, length - address);
    std::memcpy(frame + PAGE_FRAME_DATA_OFFSET, image + address, taken);
    std::memset(frame + PAGE_FRAME_DATA_OFFSET + taken, SPI_FRAME_FILL, SPI_PAGE_SIZE - taken);
    frame[SPI_PAGE_FRAME_SIZE - 1] = SPI_FRAME_FILL;
  }
  return stream;
}

int EraseSpiFlash(CAdapterDevice& device, const RunStopFlag* stop,
                  std::chrono::milliseconds busyBound) {
  if (StopRequested(stop) || !SendCommandFrame(device, SPI_CMD_WRITE_ENABLE)) return 0;
  if (StopRequested(stop) || !SendCommandFrame(device, SPI_CMD_CHIP_ERASE)) return 0;
  const auto deadline = std::chrono::steady_clock::now() + busyBound;
  for (;;) {
    uint32_t busy = 0;
    if (StopRequested(stop) || !ReadRegister32(device, REG_FLASH_BUSY, busy)) return 0;
    if (busy == FLASH_ENGINE_IDLE) return 1;
    // Any value but 0 is busy, 0xFFFFFFFF from an engine that is not
    // answering included; the bound ends the wait either way.
    if (std::chrono::steady_clock::now() >= deadline) return 0;
  }
}

int WriteSpiImage(CAdapterDevice& device, const uint8_t* image, uint32_t length,
                  const RunStopFlag* stop, const ProgressBytes& bytes) {
  if (image == nullptr || length == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::vector<uint8_t> stream;
  try {
    stream = BuildSpiPageStream(image, length);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  const auto size = static_cast<uint32_t>(stream.size());
  ReverseBits(stream.data(), size);

  // The first request restarts the flash engine at the frame start; every
  // later chunk lands where the engine stands, at its stream position.
  if (StopRequested(stop) || !WriteMemory(device, 0, stream.data(), SPI_COMMAND_FRAME_SIZE)) {
    return 0;
  }
  for (uint32_t q = SPI_COMMAND_FRAME_SIZE; q < size;) {
    const uint32_t chunk = std::min(size - q, SPI_WRITE_CHUNK);
    if (StopRequested(stop) ||
        !WriteMemory(device, q & WRITE_WINDOW_OFFSET_MASK, stream.data() + q, chunk)) {
      return 0;
    }
    q += chunk;
    // The image bytes of the page frames sent whole so far.
    Report(bytes, std::min<uint64_t>(length, uint64_t{q / SPI_PAGE_FRAME_SIZE} * SPI_PAGE_SIZE), length);
  }
  return 1;
}

int ReadSpiFlash(CAdapterDevice& device, uint8_t* buffer, uint32_t length,
                 const RunStopFlag* stop, const ProgressBytes& bytes) {
  if (buffer == nullptr && length != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (uint32_t q = 0; q < length; q += SPI_READ_CHUNK) {
    if (StopRequested(stop) || !WriteRegister32(device, REG_FLASH_READ_BLOCK, q & ~READ_WINDOW_OFFSET_MASK)) {
      return 0;
    }
    const uint32_t chunk = std::min(length - q, SPI_READ_CHUNK);
    if (StopRequested(stop) || !ReadMemory(device, q & READ_WINDOW_OFFSET_MASK, buffer + q, chunk)) {
      return 0;
    }
    Report(bytes, uint64_t{q} + chunk, length);
  }
  return 1;
}

int ProgramSpiFlash(CAdapterDevice& device, const RunStopFlag* stop, const ProgressLine& progress,
                    const ProgressBytes& bytes, SpiFlashFault* fault, const ImageLoaded& loaded) {
  Report(progress, SPI_ERASING);
  // An image the page frames cannot address would be written over the
  // flash's start: refused while the flash is still as it was.
  const uint64_t length = ImageLength();
  if (length > SPI_IMAGE_ROOM) {
    if (fault != nullptr) {
      *fault = SpiFlashFault{SpiFlashFault::Kind::PastAddresses, length, length + SPI_IMAGE_PREFIX_SIZE};
    }
    return 0;
  }
  if (!EraseSpiFlash(device, stop)) return 0;

  // Opened only now: an adapter whose image cannot be had is left erased.
  std::unique_ptr<uint8_t[]> image;
  uint32_t total = 0;
  if (!LoadImage(image, total)) return 0;
  if (loaded) loaded(image.get() + SPI_IMAGE_PREFIX_SIZE, total - SPI_IMAGE_PREFIX_SIZE);
  std::unique_ptr<uint8_t[]> readBack = AllocateZeroed(total);
  if (readBack == nullptr) return 0;

  Report(progress, SPI_PROGRAMMING);
  if (!WriteSpiImage(device, image.get(), total, stop, bytes)) return 0;

  Report(progress, SPI_COMPARING);
  if (!ReadSpiFlash(device, readBack.get(), total, stop, bytes)) return 0;
  if (std::memcmp(image.get(), readBack.get(), total) == 0) return 1;
  if (fault != nullptr) *fault = CompareFault(image.get(), readBack.get(), total);
  return 0;
}

}  // namespace kd5510
