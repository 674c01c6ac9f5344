/*
 * Steps through the area using each header's length to find the next record, and hands the visitor
 * only records that fit whole. A zero byte is filler only where a header could start; zeros within
 * data are stepped over with their record.
 */
#include "tool/efuse/efuse_stream.h"

namespace kd5510 {

namespace {

// The low five bits of b0 are ignored, so E0 FF FF ends the stream just as FF FF FF does.
bool IsEndMarker(uint8_t b0, uint8_t b1, uint8_t b2) {
  return (b0 & EFUSE_HEADER_ADDRESS_BITS) == EFUSE_HEADER_ADDRESS_BITS && b1 == 0xFF && b2 == 0xFF;
}

}  // namespace

uint32_t WalkEfuseRecords(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                          const std::function<void(const EfuseRecordAt&)>& visit) {
  uint32_t offset = 0;
  while (offset < EFUSE_AREA_SIZE) {
    if (area[offset] == EFUSE_FILLER) {
      ++offset;
      continue;
    }
    // Every record carries at least one data byte, so a header needs four.
    if (offset + EFUSE_RECORD_HEADER_SIZE + 1 > EFUSE_AREA_SIZE) break;
    const uint8_t b0 = area[offset];
    const uint8_t b1 = area[offset + 1];
    const uint8_t b2 = area[offset + 2];
    if (IsEndMarker(b0, b1, b2)) break;

    uint32_t length = (b0 & EFUSE_HEADER_LENGTH_MASK) + 1u;
    // The doubling bit also stays in the target address. A first byte of 0x85 gives 5 + 1 = 6,
    // doubled to 12 data bytes.
    if (b0 & EFUSE_HEADER_DOUBLE_LENGTH) length *= 2;
    if (offset + EFUSE_RECORD_HEADER_SIZE + length > EFUSE_AREA_SIZE) break;

    EfuseRecordAt record;
    record.header = offset;
    record.data = offset + EFUSE_RECORD_HEADER_SIZE;
    record.end = record.data + length;
    record.target = (static_cast<uint32_t>(b0 & EFUSE_HEADER_ADDRESS_BITS) << 16) |
                    (static_cast<uint32_t>(b1) << 8) | b2;
    visit(record);
    offset = record.end;
  }
  return offset;
}

}  // namespace kd5510
