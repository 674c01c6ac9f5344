/*
 * Sums big-endian 16-bit words in ones' complement and stores the checksum in a frame.
 */
#include "platform/tap/internet_checksum.h"

namespace kd5510::tap {

uint32_t OnesComplementSum(uint32_t sum, const uint8_t* data, size_t length) {
  uint64_t total = sum;
  size_t i = 0;
  for (; i + 1 < length; i += 2) total += static_cast<uint32_t>((data[i] << 8) | data[i + 1]);
  // An odd last byte is the high half of a word, so only the last piece of a chained sum may have
  // odd length.
  if (i < length) total += static_cast<uint32_t>(data[i] << 8);
  while (total >> 16) total = (total & 0xFFFF) + (total >> 16);
  return static_cast<uint32_t>(total);
}

bool CompleteChecksum(uint8_t* frame, size_t length, size_t start, size_t offset) {
  if (start > length || offset > length - start || length - start - offset < 2) return false;
  // The checksum field is summed too, so a partial sum already there is included.
  const uint32_t sum = OnesComplementSum(0, frame + start, length - start);
  uint16_t result = static_cast<uint16_t>(~sum & 0xFFFF);
  if (result == 0) result = 0xFFFF;
  frame[start + offset] = static_cast<uint8_t>(result >> 8);
  frame[start + offset + 1] = static_cast<uint8_t>(result);
  return true;
}

}  // namespace kd5510::tap
