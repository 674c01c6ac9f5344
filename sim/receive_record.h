// The bulk IN side of the MAC: received frames packed into receive records.
// A record is a 24-byte header (length word first), the frame with its check
// sequence, and padding to the next multiple of 8 before the next record.
#pragma once

#include <cstdint>
#include <vector>

namespace kd5510::sim {

constexpr uint32_t RECEIVE_HEADER_SIZE = 24;
constexpr uint16_t RECEIVE_LENGTH_MASK = 0x07FF;
constexpr uint16_t RECEIVE_ERROR_FLAG = 0x8000;
constexpr uint32_t RECEIVE_MAX_FRAME = 1522;  // 1518 bytes tagged, plus the check sequence

// Puts `wireFrame` as a record at the next multiple of 8 at or after `*used`
// in `buffer`, when it fits in `capacity`, and moves `*used` to its end
// (padding comes only before a following record). False when it does not fit.
bool AppendReceiveRecord(uint8_t* buffer, uint32_t capacity, uint32_t* used,
                         const std::vector<uint8_t>& wireFrame);

// One record as bytes, with its padding when `pad` is set; tests build
// bulk-in transfers of their own from these.
std::vector<uint8_t> MakeReceiveRecord(const std::vector<uint8_t>& wireFrame, bool pad);

enum class HostileRecord {
  ErrorFlag,  // a whole record with the error flag set
  Oversize,   // length 1523, one above the largest frame, with all its bytes
  TooShort,   // length 3: no room for a check sequence
  CutShort,   // length of the whole frame, but only half of it present
};

// A record that a sound receiver must refuse, built around `wireFrame`.
// Nothing follows it: CutShort must end the transfer.
std::vector<uint8_t> MakeHostileRecord(HostileRecord kind, const std::vector<uint8_t>& wireFrame);

}  // namespace kd5510::sim
