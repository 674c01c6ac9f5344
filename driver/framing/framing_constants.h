// The chip's bulk framing: receive records on the bulk IN pipe, send headers
// on the bulk OUT pipe, and the few Ethernet fields the framing looks at.
// Named once here for the framing and the data path.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kd5510 {

// ---- Ethernet fields the framing reads ------------------------------------

constexpr size_t ETHERNET_ADDRESSES_SIZE = 12;  // destination + source
constexpr size_t ETHERNET_TYPE_OFFSET = 12;     // two bytes, big-endian
constexpr size_t ETHERNET_HEADER_SIZE = 14;
constexpr size_t FRAME_CHECK_SEQUENCE_SIZE = 4;

constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;
constexpr uint16_t ETHERTYPE_VLAN = 0x8100;  // 802.1Q tag

// An 802.1Q tag sits in place of the type field: 0x8100, then the tag
// control word (priority, CFI, 12-bit VLAN identifier), then the real type.
constexpr size_t VLAN_TAG_SIZE = 4;
constexpr size_t VLAN_TAG_CONTROL_OFFSET = 14;
constexpr uint16_t VLAN_ID_MASK = 0x0FFF;
// `VlanId` values up to this one turn VLAN handling on (0 included); the
// registry's 4096 and anything above turns it off.
constexpr uint32_t VLAN_ID_MAX = 4095;
constexpr uint32_t VLAN_ID_OFF = 4096;

// IPv4: header length in 32-bit words in the low nibble of the first header
// byte; the protocol byte sits 9 bytes into a 20-byte header.
constexpr size_t IPV4_VERSION_IHL_OFFSET = 14;
constexpr uint8_t IPV4_IHL_MASK = 0x0F;
constexpr uint8_t IPV4_IHL_NO_OPTIONS = 5;
constexpr size_t IPV4_PROTOCOL_OFFSET = 23;
// IPv6: the next-header byte, 6 bytes into the fixed header.
constexpr size_t IPV6_NEXT_HEADER_OFFSET = 20;

constexpr uint8_t IP_PROTOCOL_TCP = 6;
constexpr uint8_t IP_PROTOCOL_UDP = 17;

// ---- Bulk IN: receive records ---------------------------------------------

// Each completed bulk-in transfer holds receive records back to back. A
// record starts at a multiple of 8 from the start of the transfer: a 24-byte
// header, the frame as received (frame check sequence last), then padding
// up to the next multiple of 8.
constexpr size_t RECEIVE_TRANSFER_SIZE = 16384;
constexpr size_t RECEIVE_RECORD_HEADER_SIZE = 24;
constexpr size_t RECEIVE_RECORD_ALIGNMENT = 8;

// Record header bytes 0-1: the length word, little-endian. Bits 0-10 hold
// the frame length L including its check sequence; bit 15 flags a frame
// received in error; bits 11-14 and header bytes 2-23 are not used.
constexpr size_t RECEIVE_LENGTH_WORD_OFFSET = 0;
constexpr uint16_t RECEIVE_LENGTH_MASK = 0x07FF;
constexpr uint16_t RECEIVE_ERROR_FLAG = 0x8000;

// The longest L taken: a 1518-byte tagged frame plus its check sequence.
constexpr size_t RECEIVE_MAX_FRAME_LENGTH = 1522;
// The shortest L that still holds a check sequence, and the shortest tagged
// L that holds both addresses, the tag and the check sequence.
constexpr size_t RECEIVE_MIN_FRAME_LENGTH = FRAME_CHECK_SEQUENCE_SIZE;
constexpr size_t RECEIVE_MIN_TAGGED_FRAME_LENGTH =
    ETHERNET_ADDRESSES_SIZE + VLAN_TAG_SIZE + FRAME_CHECK_SEQUENCE_SIZE;

// Every received frame is copied into a buffer of its own; the longest
// delivered frame is 1518 bytes (L 1522 without its check sequence).
constexpr size_t RECEIVE_FRAME_BUFFER_SIZE = 1520;

// ---- Bulk OUT: send headers -----------------------------------------------

// A send transfer holds header + frame pairs; every header starts on a
// 4-byte boundary and the last frame carries no padding. Frames go without
// a check sequence (the chip appends it) and are not padded to 60 bytes.
constexpr size_t SEND_HEADER_SIZE = 8;
constexpr size_t SEND_FRAME_ALIGNMENT = 4;
constexpr size_t SEND_MAX_FRAME_LENGTH = 1514;
constexpr size_t SEND_MAX_PACKETS_PER_TRANSFER = 16;

// Header layout.
constexpr size_t SEND_HEADER_LENGTH_OFFSET = 0;     // 2 bytes LE: frame length n
constexpr size_t SEND_HEADER_RESERVED_OFFSET = 2;   // always 0x00
constexpr size_t SEND_HEADER_MARK_OFFSET = 3;       // always SEND_HEADER_MARK
constexpr size_t SEND_HEADER_VLAN_HIGH_OFFSET = 4;  // VLAN id bits 8-11 in bits 0-3
constexpr size_t SEND_HEADER_VLAN_LOW_OFFSET = 5;   // VLAN id bits 0-7
constexpr size_t SEND_HEADER_CONTROL_OFFSET = 6;    // SEND_CONTROL_* bits
constexpr size_t SEND_HEADER_CHECKSUM_OFFSET = 7;   // SEND_CHECKSUM_* bits

constexpr uint8_t SEND_HEADER_MARK = 0xC0;

constexpr uint8_t SEND_CONTROL_IPV6 = 0x6C;
constexpr uint8_t SEND_CONTROL_INSERT_VLAN = 0x01;

constexpr uint8_t SEND_CHECKSUM_IPV6 = 0x10;
constexpr uint8_t SEND_CHECKSUM_IPV4 = 0x20;
constexpr uint8_t SEND_CHECKSUM_TCP = 0x40;
constexpr uint8_t SEND_CHECKSUM_UDP = 0x80;

}  // namespace kd5510
