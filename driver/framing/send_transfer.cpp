#include "driver/framing/send_transfer.h"

#include <cstring>

#include "common/byte_order.h"

namespace kd5510 {
namespace {

size_t FramePadding(size_t frameLength) {
  return (SEND_FRAME_ALIGNMENT - frameLength % SEND_FRAME_ALIGNMENT) % SEND_FRAME_ALIGNMENT;
}

uint16_t LoadBe16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

struct ChecksumFlags {
  uint8_t Control;
  uint8_t Checksum;
};

// Decided from the frame's bytes alone. Every byte looked at must lie inside
// the frame; when one does not, the frame gets no flags.
ChecksumFlags SendChecksumFlags(const uint8_t* frame, size_t length) {
  if (length < ETHERNET_HEADER_SIZE) return {0, 0};
  const uint16_t type = LoadBe16(frame + ETHERNET_TYPE_OFFSET);

  if (type == ETHERTYPE_IPV4) {
    if (length <= IPV4_VERSION_IHL_OFFSET) return {0, 0};
    if ((frame[IPV4_VERSION_IHL_OFFSET] & IPV4_IHL_MASK) != IPV4_IHL_NO_OPTIONS) {
      return {0, SEND_CHECKSUM_IPV4};
    }
    if (length <= IPV4_PROTOCOL_OFFSET) return {0, 0};
    const uint8_t protocol = frame[IPV4_PROTOCOL_OFFSET];
    if (protocol == IP_PROTOCOL_TCP) return {0, SEND_CHECKSUM_IPV4 | SEND_CHECKSUM_TCP};
    if (protocol == IP_PROTOCOL_UDP) return {0, SEND_CHECKSUM_IPV4 | SEND_CHECKSUM_UDP};
    return {0, SEND_CHECKSUM_IPV4};
  }

  if (type == ETHERTYPE_IPV6) {
    if (length <= IPV6_NEXT_HEADER_OFFSET) return {0, 0};
    const uint8_t nextHeader = frame[IPV6_NEXT_HEADER_OFFSET];
    if (nextHeader == IP_PROTOCOL_TCP) return {SEND_CONTROL_IPV6, SEND_CHECKSUM_IPV6 | SEND_CHECKSUM_TCP};
    if (nextHeader == IP_PROTOCOL_UDP) return {SEND_CONTROL_IPV6, SEND_CHECKSUM_IPV6 | SEND_CHECKSUM_UDP};
    return {SEND_CONTROL_IPV6, SEND_CHECKSUM_IPV6};
  }

  // Anything else, a frame that already carries a VLAN tag included.
  return {0, 0};
}

// Copies the frame's fragments to `out`, which has room for its length.
void CopyFragments(const SEND_FRAME& frame, uint8_t* out) {
  for (size_t i = 0; i < frame.FragmentCount; ++i) {
    const SEND_FRAGMENT& fragment = frame.Fragments[i];
    if (fragment.Length == 0) continue;
    std::memcpy(out, fragment.Data, fragment.Length);
    out += fragment.Length;
  }
}

// SendFrameLength, inlined where every frame of a group is looked at.
inline size_t FrameLength(const SEND_FRAME& frame) {
  if (frame.Fragments == nullptr) return 0;
  // Most packets are one buffer.
  if (frame.FragmentCount == 1) {
    const SEND_FRAGMENT& only = frame.Fragments[0];
    if (only.Length == 0 || only.Data == nullptr) return 0;
    return only.Length > SEND_MAX_FRAME_LENGTH ? SEND_MAX_FRAME_LENGTH + 1 : only.Length;
  }
  size_t total = 0;
  for (size_t i = 0; i < frame.FragmentCount; ++i) {
    const SEND_FRAGMENT& fragment = frame.Fragments[i];
    if (fragment.Length == 0) continue;
    if (fragment.Data == nullptr) return 0;
    // Stop short of any overflow: beyond the limit the exact sum is moot.
    if (fragment.Length > SEND_MAX_FRAME_LENGTH + 1 - total) return SEND_MAX_FRAME_LENGTH + 1;
    total += fragment.Length;
  }
  return total;
}

// The frame's length when it takes room in the transfer, else 0.
inline size_t SendableLength(const SEND_FRAME& frame) {
  const size_t length = FrameLength(frame);
  return length <= SEND_MAX_FRAME_LENGTH ? length : 0;
}

// The bytes the checksum flags are decided from, where the frame's first
// fragment holds all of them: the flags can then be written before the
// frame is copied, without reading back what the copy just wrote.
const uint8_t* FlagBytesInFirstFragment(const SEND_FRAME& frame, size_t length) {
  constexpr size_t kFlagBytes = IPV4_PROTOCOL_OFFSET + 1;
  for (size_t i = 0; i < frame.FragmentCount; ++i) {
    const SEND_FRAGMENT& fragment = frame.Fragments[i];
    if (fragment.Length == 0) continue;
    return fragment.Length >= kFlagBytes || fragment.Length >= length ? fragment.Data : nullptr;
  }
  return nullptr;
}

// WriteSendHeader, inlined into the build of a whole group.
inline void WriteHeader(uint8_t* header, const uint8_t* frame, size_t length, uint32_t vlanId) {
  const ChecksumFlags flags = SendChecksumFlags(frame, length);
  uint8_t bytes[SEND_HEADER_SIZE];
  StoreLe16(bytes + SEND_HEADER_LENGTH_OFFSET, static_cast<uint16_t>(length));
  bytes[SEND_HEADER_RESERVED_OFFSET] = 0x00;
  bytes[SEND_HEADER_MARK_OFFSET] = SEND_HEADER_MARK;
  bytes[SEND_HEADER_VLAN_HIGH_OFFSET] = 0x00;
  bytes[SEND_HEADER_VLAN_LOW_OFFSET] = 0x00;
  bytes[SEND_HEADER_CONTROL_OFFSET] = flags.Control;
  bytes[SEND_HEADER_CHECKSUM_OFFSET] = flags.Checksum;
  if (vlanId <= VLAN_ID_MAX) {
    // The chip inserts the tag; its priority bits stay 0.
    bytes[SEND_HEADER_VLAN_HIGH_OFFSET] = static_cast<uint8_t>((vlanId >> 8) & 0x0F);
    bytes[SEND_HEADER_VLAN_LOW_OFFSET] = static_cast<uint8_t>(vlanId & 0xFF);
    bytes[SEND_HEADER_CONTROL_OFFSET] |= SEND_CONTROL_INSERT_VLAN;
  }
  // One store: the header may be built in place of bytes still to be read.
  std::memcpy(header, bytes, sizeof bytes);
}

}  // namespace

size_t SendFrameLength(const SEND_FRAME& frame) { return FrameLength(frame); }

bool IsSendableFrame(const SEND_FRAME& frame) { return SendableLength(frame) != 0; }

size_t ComputeSendTransferLength(const SEND_FRAME* frames, size_t count) {
  size_t total = 0;
  size_t carry = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = SendableLength(frames[i]);
    if (length == 0) continue;
    total += carry + SEND_HEADER_SIZE + length;
    carry = FramePadding(length);
  }
  return total;
}

void WriteSendHeader(uint8_t* header, const uint8_t* frame, size_t length, uint32_t vlanId) {
  WriteHeader(header, frame, length, vlanId);
}

NTSTATUS BuildSendTransfer(const SEND_FRAME* frames, size_t count, uint32_t vlanId, uint8_t* buffer,
                           size_t capacity, size_t* written) {
  *written = 0;
  // The lengths of a full group are taken once, for the room needed and
  // again for the copy.
  size_t lengths[SEND_MAX_PACKETS_PER_TRANSFER];
  size_t needed = 0;
  size_t carry = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t length = SendableLength(frames[i]);
    if (i < SEND_MAX_PACKETS_PER_TRANSFER) lengths[i] = length;
    if (length == 0) continue;
    needed += carry + SEND_HEADER_SIZE + length;
    carry = FramePadding(length);
  }
  if (capacity < needed) return STATUS_BUFFER_TOO_SMALL;
  if (needed == 0) return STATUS_SUCCESS;

  size_t position = 0;
  carry = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t length =
        i < SEND_MAX_PACKETS_PER_TRANSFER ? lengths[i] : SendableLength(frames[i]);
    if (length == 0) continue;
    // The padding is there only because another frame follows; zero it so
    // no stale bytes leave with the transfer. The header written next
    // covers whatever of the four zeros lies past the padding.
    if (carry != 0) std::memset(buffer + position, 0, SEND_FRAME_ALIGNMENT);
    position += carry;
    uint8_t* header = buffer + position;
    uint8_t* frame = header + SEND_HEADER_SIZE;
    if (const uint8_t* flagBytes = FlagBytesInFirstFragment(frames[i], length)) {
      WriteHeader(header, flagBytes, length, vlanId);
      CopyFragments(frames[i], frame);
    } else {
      CopyFragments(frames[i], frame);
      WriteHeader(header, frame, length, vlanId);
    }
    position += SEND_HEADER_SIZE + length;
    carry = FramePadding(length);
  }
  *written = position;
  return STATUS_SUCCESS;
}

size_t NextSendGroupSize(size_t remaining) {
  return remaining < SEND_MAX_PACKETS_PER_TRANSFER ? remaining : SEND_MAX_PACKETS_PER_TRANSFER;
}

}  // namespace kd5510
