// The chip's vendor requests and registers. Named once here; the driver,
// the tool and the chip model all include this header.
#pragma once

#include <cstdint>

namespace kd5510 {

// Request types of the vendor control requests on the default pipe.
constexpr uint8_t VENDOR_REQUEST_IN = 0xC0;   // device to host
constexpr uint8_t VENDOR_REQUEST_OUT = 0x40;  // host to device

// bRequest values.
constexpr uint8_t REQ_REGISTER = 0x05;
constexpr uint8_t REQ_VENDOR_READ = 0xB8;
constexpr uint8_t REQ_VENDOR_WRITE = 0xB9;
constexpr uint8_t REQ_EFUSE = 0xBD;

// wIndex of REQ_REGISTER.
constexpr uint16_t REGISTER_INDEX_READ = 0x0100;
constexpr uint16_t REGISTER_INDEX_WRITE = 0x010F;

// 32-bit registers (REQ_REGISTER, wValue = register number).
constexpr uint16_t REG_MAC_LOW = 0xC2F0;
constexpr uint16_t REG_MAC_HIGH = 0xC2F4;
constexpr uint16_t REG_RX_CONFIG = 0xC010;        // 0x0002480E at initialisation
constexpr uint16_t REG_MAC_CONFIG = 0xE81C;       // 0x1DCF0010 at initialisation
constexpr uint16_t REG_MAC_CONTROL = 0xE810;
constexpr uint16_t REG_PHY_ACCESS = 0xDE00;
constexpr uint16_t REG_LINK_STATUS = 0xE908;
constexpr uint16_t REG_FLASH_BUSY = 0xD390;
constexpr uint16_t REG_FLASH_READ_BLOCK = 0xDF04;

constexpr uint32_t RX_CONFIG_INIT = 0x0002480E;
constexpr uint32_t MAC_CONFIG_INIT = 0x1DCF0010;
constexpr uint32_t MAC_CONTROL_RUN = 0x0C000000;
constexpr uint32_t MAC_CONTROL_HALT = 0x04000000;

// REG_PHY_ACCESS: write PHY_ACCESS_WRITE + reg * PHY_REGISTER_SHIFT + value
// to write; write reg * PHY_REGISTER_SHIFT, then read, to read bits 0-15.
constexpr uint32_t PHY_ACCESS_WRITE = 0x80000000;
constexpr uint32_t PHY_REGISTER_SHIFT = 0x10000;

// REG_LINK_STATUS bits.
constexpr uint32_t LINK_STATUS_UP = 0x02;
constexpr uint32_t LINK_STATUS_100M = 0x08;

// Memory windows. A memory offset maps onto register numbers from here.
constexpr uint16_t READ_WINDOW_BASE = 0xC800;   // 0xC800..0xC9FF
constexpr uint16_t READ_WINDOW_SIZE = 0x200;
constexpr uint32_t READ_WINDOW_OFFSET_BIAS = 0x3800;  // wValue = offset - bias
constexpr uint16_t WRITE_WINDOW_BASE = 0x6000;  // 0x6000..0x6FFF
constexpr uint16_t WRITE_WINDOW_SIZE = 0x1000;
constexpr uint32_t FLASH_READ_BLOCK_SIZE = 0x200;

// Addresses of REQ_VENDOR_READ / REQ_VENDOR_WRITE (wValue low, wIndex high).
constexpr uint32_t VENDOR_MAC_LOW = 0x40000034;   // MAC bytes 5,4,3,2 in bits 0-31
constexpr uint32_t VENDOR_MAC_HIGH = 0x40000038;  // MAC byte 1 in 0-7, byte 0 in 8-15
constexpr uint32_t VENDOR_WAKE_ON_MAGIC = 0x40000248;
constexpr uint32_t WAKE_ON_MAGIC_ENABLE = 4;
constexpr uint32_t WAKE_ON_MAGIC_DISABLE = 0;

// The efuse area: 192 bytes in 2-byte words, 4 bytes per access.
constexpr uint32_t EFUSE_AREA_SIZE = 192;
constexpr uint32_t EFUSE_BYTES_PER_ACCESS = 4;
constexpr uint32_t EFUSE_BYTES_PER_WORD = 2;
constexpr uint32_t EFUSE_LAST_WORD_ADDRESS = 94;

// What the chip reports when its efuse sets nothing.
constexpr uint16_t DEFAULT_VENDOR_ID = 0x6A5D;
constexpr uint16_t DEFAULT_PRODUCT_ID = 0x5510;
constexpr char DEFAULT_MANUFACTURER[] = "Quillane";
constexpr char DEFAULT_PRODUCT[] = "USB 10/100 LAN";
constexpr uint8_t DEFAULT_LED_0 = 0xA9;
constexpr uint8_t DEFAULT_LED_1 = 0x3C;

// Efuse record target addresses the chip's configuration loader applies.
constexpr uint32_t EFUSE_TARGET_MAC = 0x20C000;           // .. 0x20C005
constexpr uint32_t EFUSE_TARGET_IDS = 0x40C050;           // VID lo, hi, PID lo, hi
constexpr uint32_t EFUSE_TARGET_MANUFACTURER = 0x40C0DC;  // .. 0x40C0F1
constexpr uint32_t EFUSE_TARGET_PRODUCT = 0x40C100;       // .. 0x40C127
constexpr uint32_t EFUSE_TARGET_LED = 0x20DD90;
constexpr uint32_t EFUSE_TARGET_SPI = 0x20E822;
constexpr uint32_t EFUSE_END_MARKER = 0xE0FFFF;
constexpr uint8_t EFUSE_SPI_ENABLE_BIT = 0x08;

// SPI NOR commands the flash engine shifts out of the write window. Each
// frame starts with SPI_FRAME_START and every byte goes out bit-reversed.
constexpr uint8_t SPI_FRAME_START = 0x80;
constexpr uint8_t SPI_FRAME_FILL = 0xFF;
constexpr uint8_t SPI_CMD_WRITE_ENABLE = 0x06;
constexpr uint8_t SPI_CMD_CHIP_ERASE = 0xC7;
constexpr uint8_t SPI_CMD_PAGE_PROGRAM = 0x02;
constexpr uint32_t SPI_PAGE_SIZE = 256;
constexpr uint32_t SPI_PAGE_FRAME_SIZE = 264;
constexpr uint32_t SPI_COMMAND_FRAME_SIZE = 4;

}  // namespace kd5510
