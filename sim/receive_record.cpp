/*
 * Packs wire frames into receive records, either one after another in a caller's buffer or as
 * separate byte vectors. AppendReceiveRecord keeps its position in the caller's used count, so
 * repeated calls fill one transfer. The vector builders share RecordWithLength, which takes the
 * length word apart from the body so that the two can disagree.
 */
#include "sim/receive_record.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace kd5510::sim {

namespace {

// Rounds up to a multiple of 8: 81 becomes 88, and 88 stays 88.
uint32_t PaddedEnd(uint32_t end) { return (end + 7) & ~7u; }

std::vector<uint8_t> RecordWithLength(uint16_t lengthWord, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> record(RECEIVE_HEADER_SIZE + body.size(), 0);
  kd5510::StoreLe16(record.data(), lengthWord);
  std::copy(body.begin(), body.end(), record.begin() + RECEIVE_HEADER_SIZE);
  return record;
}

}  // namespace

bool AppendReceiveRecord(uint8_t* buffer, uint32_t capacity, uint32_t* used,
                         const std::vector<uint8_t>& wireFrame) {
  const uint32_t start = PaddedEnd(*used);
  // With 85 bytes used and a 64-byte frame, start is 88 and end is 88 + 24 + 64 = 176. The sum is
  // 64-bit so that it cannot wrap and pass the capacity check.
  const uint64_t end = static_cast<uint64_t>(start) + RECEIVE_HEADER_SIZE + wireFrame.size();
  if (end > capacity) return false;
  // Clears the padding after the previous record together with the new header, as the buffer may
  // hold old bytes.
  std::memset(buffer + *used, 0, start - *used + RECEIVE_HEADER_SIZE);
  kd5510::StoreLe16(buffer + start, static_cast<uint16_t>(wireFrame.size() & RECEIVE_LENGTH_MASK));
  std::memcpy(buffer + start + RECEIVE_HEADER_SIZE, wireFrame.data(), wireFrame.size());
  *used = static_cast<uint32_t>(end);
  return true;
}

std::vector<uint8_t> MakeReceiveRecord(const std::vector<uint8_t>& wireFrame, bool pad) {
  std::vector<uint8_t> record =
      RecordWithLength(static_cast<uint16_t>(wireFrame.size() & RECEIVE_LENGTH_MASK), wireFrame);
  if (pad) record.resize(PaddedEnd(static_cast<uint32_t>(record.size())), 0);
  return record;
}

std::vector<uint8_t> MakeHostileRecord(HostileRecord kind, const std::vector<uint8_t>& wireFrame) {
  const uint16_t length = static_cast<uint16_t>(wireFrame.size() & RECEIVE_LENGTH_MASK);
  switch (kind) {
    case HostileRecord::ErrorFlag: {
      std::vector<uint8_t> record = RecordWithLength(length | RECEIVE_ERROR_FLAG, wireFrame);
      record.resize(PaddedEnd(static_cast<uint32_t>(record.size())), 0);
      return record;
    }
    case HostileRecord::Oversize: {
      std::vector<uint8_t> body = wireFrame;
      // Cuts or zero-fills the frame to exactly 1523 bytes, so the length word matches the body.
      body.resize(RECEIVE_MAX_FRAME + 1, 0);
      std::vector<uint8_t> record = RecordWithLength(static_cast<uint16_t>(body.size()), body);
      record.resize(PaddedEnd(static_cast<uint32_t>(record.size())), 0);
      return record;
    }
    case HostileRecord::TooShort: {
      std::vector<uint8_t> body(wireFrame.begin(), wireFrame.begin() + std::min<size_t>(3, wireFrame.size()));
      body.resize(3, 0);
      std::vector<uint8_t> record = RecordWithLength(3, body);
      record.resize(PaddedEnd(static_cast<uint32_t>(record.size())), 0);
      return record;
    }
    case HostileRecord::CutShort: {
      // A 64-byte frame is announced as 64 but carries 32 bytes. No padding is added, since it
      // would stand in for some of the missing bytes.
      std::vector<uint8_t> half(wireFrame.begin(), wireFrame.begin() + wireFrame.size() / 2);
      return RecordWithLength(length, half);
    }
  }
  return {};
}

}  // namespace kd5510::sim
