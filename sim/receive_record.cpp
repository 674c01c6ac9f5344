#include "sim/receive_record.h"

#include <algorithm>
#include <cstring>

#include "common/byte_order.h"

namespace sim {

namespace {

uint32_t PaddedEnd(uint32_t end) { return (end + 7) & ~7u; }

std::vector<uint8_t> RecordWithLength(uint16_t length_word, const std::vector<uint8_t>& body) {
  std::vector<uint8_t> record(RECEIVE_HEADER_SIZE + body.size(), 0);
  kd5510::StoreLe16(record.data(), length_word);
  std::copy(body.begin(), body.end(), record.begin() + RECEIVE_HEADER_SIZE);
  return record;
}

}  // namespace

bool AppendReceiveRecord(uint8_t* buffer, uint32_t capacity, uint32_t* used,
                         const std::vector<uint8_t>& wire_frame) {
  const uint32_t start = PaddedEnd(*used);
  const uint64_t end = static_cast<uint64_t>(start) + RECEIVE_HEADER_SIZE + wire_frame.size();
  if (end > capacity) return false;
  std::memset(buffer + *used, 0, start - *used + RECEIVE_HEADER_SIZE);
  kd5510::StoreLe16(buffer + start, static_cast<uint16_t>(wire_frame.size() & RECEIVE_LENGTH_MASK));
  std::memcpy(buffer + start + RECEIVE_HEADER_SIZE, wire_frame.data(), wire_frame.size());
  *used = static_cast<uint32_t>(end);
  return true;
}

std::vector<uint8_t> MakeReceiveRecord(const std::vector<uint8_t>& wire_frame, bool pad) {
  std::vector<uint8_t> record =
      RecordWithLength(static_cast<uint16_t>(wire_frame.size() & RECEIVE_LENGTH_MASK), wire_frame);
  if (pad) record.resize(PaddedEnd(static_cast<uint32_t>(record.size())), 0);
  return record;
}

std::vector<uint8_t> MakeHostileRecord(HostileRecord kind, const std::vector<uint8_t>& wire_frame) {
  const uint16_t length = static_cast<uint16_t>(wire_frame.size() & RECEIVE_LENGTH_MASK);
  switch (kind) {
    case HostileRecord::ErrorFlag: {
      std::vector<uint8_t> record = RecordWithLength(length | RECEIVE_ERROR_FLAG, wire_frame);
      record.resize(PaddedEnd(static_cast<uint32_t>(record.size())), 0);
      return record;
    }
    case HostileRecord::Oversize: {
      std::vector<uint8_t> body = wire_frame;
      body.resize(RECEIVE_MAX_FRAME + 1, 0);
      std::vector<uint8_t> record = RecordWithLength(static_cast<uint16_t>(body.size()), body);
      record.resize(PaddedEnd(static_cast<uint32_t>(record.size())), 0);
      return record;
    }
    case HostileRecord::TooShort: {
      std::vector<uint8_t> body(wire_frame.begin(), wire_frame.begin() + std::min<size_t>(3, wire_frame.size()));
      body.resize(3, 0);
      std::vector<uint8_t> record = RecordWithLength(3, body);
      record.resize(PaddedEnd(static_cast<uint32_t>(record.size())), 0);
      return record;
    }
    case HostileRecord::CutShort: {
      std::vector<uint8_t> half(wire_frame.begin(), wire_frame.begin() + wire_frame.size() / 2);
      return RecordWithLength(length, half);
    }
  }
  return {};
}

}  // namespace sim
