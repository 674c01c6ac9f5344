// Control requests of the adapters' control devices: codes and buffer
// layouts shared by the tool and the driver.
#pragma once

#include <cstdint>

namespace kd5510 {

constexpr uint32_t CONTROL_DEVICE_TYPE = 0x9000;
constexpr uint32_t METHOD_BUFFERED_CODE = 0;
constexpr uint32_t FILE_ANY_ACCESS_CODE = 0;

constexpr uint32_t MakeControlCode(uint32_t deviceType, uint32_t function, uint32_t method,
                                   uint32_t access) {
  return (deviceType << 16) | (access << 14) | (function << 2) | method;
}

constexpr uint32_t ControlCode(uint32_t function) {
  return MakeControlCode(CONTROL_DEVICE_TYPE, function, METHOD_BUFFERED_CODE, FILE_ANY_ACCESS_CODE);
}

constexpr uint32_t IOCTL_PROBE = ControlCode(0x80A);
constexpr uint32_t IOCTL_READ_VENDOR_REG = ControlCode(0x80B);
constexpr uint32_t IOCTL_WRITE_VENDOR_REG = ControlCode(0x80C);
constexpr uint32_t IOCTL_READ_EFUSE = ControlCode(0x80D);
constexpr uint32_t IOCTL_WRITE_EFUSE = ControlCode(0x80E);
constexpr uint32_t IOCTL_READ_MEMORY = ControlCode(0x80F);
constexpr uint32_t IOCTL_WRITE_MEMORY = ControlCode(0x810);
constexpr uint32_t IOCTL_READ_REG32 = ControlCode(0x811);
constexpr uint32_t IOCTL_WRITE_REG32 = ControlCode(0x812);

static_assert(IOCTL_PROBE == 0x90002028);
static_assert(IOCTL_WRITE_REG32 == 0x90002048);

// Buffer layouts (all fields little-endian).
constexpr uint32_t ADDRESS_FIELD_SIZE = 4;        // bytes 0-3 of every request
constexpr uint32_t VALUE_FIELD_OFFSET = 4;        // bytes 4-7 of the 8-byte writes
constexpr uint32_t MEMORY_HEADER_SIZE = 8;        // offset, length
constexpr uint32_t MEMORY_DATA_OFFSET = 8;        // write-memory data
constexpr uint32_t REGISTER_VALUE_SIZE = 4;
constexpr uint32_t MAX_MEMORY_TRANSFER = 0xFFFF;  // wLength is 16 bits

// The sizes the tool sends; the driver accepts at least these.
constexpr uint32_t TOOL_MAX_MEMORY_READ = 64;
constexpr uint32_t TOOL_MAX_MEMORY_WRITE = 512;

constexpr uint32_t CONTROL_DEVICE_SLOTS = 16;

}  // namespace kd5510
