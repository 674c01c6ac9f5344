// Frame check sequence and the ones'-complement sums the chip computes on
// the frames it sends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kd5510::sim {

// The Ethernet frame check sequence (IEEE CRC-32) of `length` bytes.
uint32_t FrameCrc(const uint8_t* data, size_t length);

// Appends the frame check sequence, least significant byte first, as it
// goes out on the wire.
void AppendFcs(std::vector<uint8_t>& frame);

// Pads a frame to the Ethernet minimum of 60 bytes with zeros and appends
// its check sequence: the frame as it goes on the wire.
void FinishWireFrame(std::vector<uint8_t>& frame);

// True when the last 4 bytes of `frame` are the check sequence of the rest.
bool FcsValid(const std::vector<uint8_t>& frame);

// Adds `length` bytes as big-endian 16-bit words to a 32-bit running sum
// (an odd last byte is padded with zero).
uint32_t OnesComplementAdd(uint32_t sum, const uint8_t* data, size_t length);

// Folds a running sum to 16 bits and complements it.
uint16_t OnesComplementFinish(uint32_t sum);

// Send header checksum flags (byte 7 of the send header).
constexpr uint8_t TX_CSUM_IPV6 = 0x10;
constexpr uint8_t TX_CSUM_IPV4 = 0x20;
constexpr uint8_t TX_CSUM_TCP = 0x40;
constexpr uint8_t TX_CSUM_UDP = 0x80;

// Fills in the checksums that `flags` asks for, in an untagged Ethernet
// frame: the IPv4 header checksum, and the TCP or UDP checksum over IPv4 or
// IPv6. `ipv6L4Offset` is where the transport header starts in an IPv6
// frame (0 = right behind the 40-byte header). A checksum whose header or
// field lies outside the frame is left alone.
void FillTransmitChecksums(std::vector<uint8_t>& frame, uint8_t flags, uint32_t ipv6L4Offset);

}  // namespace kd5510::sim
