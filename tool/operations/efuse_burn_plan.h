// What a burn would do on one adapter's efuse area, worked out from the
// area alone: the records it would write and whether they can take.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

enum class BurnVerdict {
  CanBurn,       // the records fit and only clear bits
  Skipped,       // the area holds a MAC an earlier run handed out, and no reburn was asked for
  NothingToDo,   // the area already decodes to the wanted settings
  NoRoom,        // the records do not fit in front of the area's last byte
  BitConflict,   // a bit would have to go from 0 back to 1
  HalfBurned,    // the area holds a burn cut short, and no finish was asked for
  CannotFinish,  // a finish was asked for and the rest cannot be written
};

struct BurnPlan {
  BurnVerdict verdict = BurnVerdict::CanBurn;
  EFUSE_RECORDS records;
  std::string macBefore;  // the MAC the area decodes to, 12 upper-case hex digits
  uint32_t conflictOffset = 0;  // BitConflict: the area byte that cannot take its value
  std::string missing;          // HalfBurned, CannotFinish: what the area lacks
  bool finishes = false;        // the records finish a half-burned area with its own address
};

// One-time bits only ever go from 1 to 0: a write stores old AND new.
// An area that holds a burned MAC keeps it unless `reburn` (`logged` says
// whether log.txt records a MAC as burned): whole, it is
// skipped; half-burned, it is reported, or with `finish` given the rest of
// its records with its own address.
BurnPlan PlanEfuseBurn(std::span<const uint8_t, EFUSE_AREA_SIZE> area, const EFUSE_SETTINGS& wanted,
                       bool reburn, bool finish, const std::function<bool(const std::string& mac)>& logged);

// A line that says what the verdict means for the burn.
std::string DescribeVerdict(const BurnPlan& plan, std::span<const uint8_t, EFUSE_AREA_SIZE> area);

// "pass" for a plan that can burn, "skipped", or "fail".
const char* VerdictOutcome(BurnVerdict verdict);

}  // namespace kd5510
