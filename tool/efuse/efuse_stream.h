// The walk over an area's record stream: filler skipped, each record's
// header read, the walk ended by the end marker, a record that does not fit,
// or the end of the area. Decoding and the completeness judgement both walk
// by these rules, so they live here once.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

// Where one record lies: header at `header`, data from `data` up to `end`.
struct EfuseRecordAt {
  uint32_t header = 0;
  uint32_t data = 0;
  uint32_t end = 0;
  uint32_t target = 0;  // the 24-bit target address
};

// Calls `visit` for each record in stream order; returns the used length,
// the offset where the walk stopped.
uint32_t WalkEfuseRecords(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                          const std::function<void(const EfuseRecordAt&)>& visit);

}  // namespace kd5510
