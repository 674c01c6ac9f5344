#include "driver/framing/receive_records.h"

#include <cstring>

#include "common/byte_order.h"

namespace kd5510 {
namespace {

size_t RecordPadding(size_t frameLength) {
  return (RECEIVE_RECORD_ALIGNMENT - frameLength % RECEIVE_RECORD_ALIGNMENT) % RECEIVE_RECORD_ALIGNMENT;
}

uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// Moves past the record at the walk's position. A record whose padding runs
// past the received bytes uses them all up.
void SkipRecord(RECEIVE_WALK* walk, size_t frameLength) {
  const size_t remaining = walk->Length - walk->Position;
  const size_t recordSize = RECEIVE_RECORD_HEADER_SIZE + frameLength + RecordPadding(frameLength);
  walk->Position = recordSize >= remaining ? walk->Length : walk->Position + recordSize;
}

// Looks at the record at the walk's position. Returns true with `frame`
// filled for a frame to deliver, false with the walk ended or with a frame
// of another VLAN skipped (End stays None).
bool TakeRecord(RECEIVE_WALK* walk, RECEIVE_FRAME* frame) {
  const size_t remaining = walk->Length - walk->Position;
  if (remaining < RECEIVE_RECORD_HEADER_SIZE) {
    walk->End = ReceiveWalkEnd::EndOfData;
    return false;
  }
  const uint8_t* record = walk->Transfer + walk->Position;
  const uint16_t word = LoadLe16(record + RECEIVE_LENGTH_WORD_OFFSET);
  const size_t frameLength = word & RECEIVE_LENGTH_MASK;

  if (frameLength == 0) {
    walk->End = ReceiveWalkEnd::ZeroLength;
    return false;
  }
  if (remaining - RECEIVE_RECORD_HEADER_SIZE < frameLength) {
    walk->End = ReceiveWalkEnd::RecordTruncated;
    return false;
  }
  if (frameLength > RECEIVE_MAX_FRAME_LENGTH) {
    walk->End = ReceiveWalkEnd::FrameTooLong;
    return false;
  }
  if ((word & RECEIVE_ERROR_FLAG) != 0) {
    walk->End = ReceiveWalkEnd::ErrorFlag;
    return false;
  }
  if (frameLength < RECEIVE_MIN_FRAME_LENGTH) {
    walk->End = ReceiveWalkEnd::FrameTooShort;
    return false;
  }

  const size_t frameOffset = walk->Position + RECEIVE_RECORD_HEADER_SIZE;
  const uint8_t* bytes = walk->Transfer + frameOffset;
  // The type field is looked at only when the frame reaches it.
  const bool tagged = walk->VlanId <= VLAN_ID_MAX && frameLength >= ETHERNET_HEADER_SIZE &&
                      LoadBe16(bytes + ETHERNET_TYPE_OFFSET) == ETHERTYPE_VLAN;
  if (!tagged) {
    *frame = RECEIVE_FRAME{frameOffset, frameLength - FRAME_CHECK_SEQUENCE_SIZE, false};
    SkipRecord(walk, frameLength);
    return true;
  }

  if (frameLength < RECEIVE_MIN_TAGGED_FRAME_LENGTH) {
    walk->End = ReceiveWalkEnd::TaggedFrameTooShort;
    return false;
  }
  // VLAN 0 is a priority tag: it belongs to every VLAN.
  const uint32_t vlan = LoadBe16(bytes + VLAN_TAG_CONTROL_OFFSET) & VLAN_ID_MASK;
  if (vlan != 0 && vlan != walk->VlanId) {
    ++walk->FramesDropped;
    SkipRecord(walk, frameLength);
    return false;
  }
  *frame = RECEIVE_FRAME{frameOffset, frameLength - VLAN_TAG_SIZE - FRAME_CHECK_SEQUENCE_SIZE, true};
  SkipRecord(walk, frameLength);
  return true;
}

}  // namespace

void BeginReceiveWalk(RECEIVE_WALK* walk, const uint8_t* transfer, size_t length, uint32_t vlanId) {
  *walk = RECEIVE_WALK{transfer, transfer != nullptr ? length : 0, vlanId, 0, ReceiveWalkEnd::None, 0};
}

size_t WalkReceiveRecords(RECEIVE_WALK* walk, RECEIVE_FRAME* frames, size_t capacity) {
  size_t count = 0;
  while (count < capacity && walk->End == ReceiveWalkEnd::None) {
    if (TakeRecord(walk, &frames[count])) ++count;
  }
  return count;
}

bool CopyReceiveFrame(const uint8_t* transfer, size_t length, const RECEIVE_FRAME& frame,
                      uint8_t* buffer, size_t capacity) {
  if (frame.Length > capacity) return false;
  if (frame.Offset > length) return false;
  const size_t available = length - frame.Offset;
  if (!frame.TagStripped) {
    if (frame.Length > available) return false;
    if (frame.Length != 0) std::memcpy(buffer, transfer + frame.Offset, frame.Length);
    return true;
  }
  if (frame.Length < ETHERNET_ADDRESSES_SIZE) return false;
  const size_t rest = frame.Length - ETHERNET_ADDRESSES_SIZE;
  if (available < ETHERNET_ADDRESSES_SIZE + VLAN_TAG_SIZE ||
      rest > available - ETHERNET_ADDRESSES_SIZE - VLAN_TAG_SIZE) {
    return false;
  }
  std::memcpy(buffer, transfer + frame.Offset, ETHERNET_ADDRESSES_SIZE);
  std::memcpy(buffer + ETHERNET_ADDRESSES_SIZE,
              transfer + frame.Offset + ETHERNET_ADDRESSES_SIZE + VLAN_TAG_SIZE, rest);
  return true;
}

}  // namespace kd5510
