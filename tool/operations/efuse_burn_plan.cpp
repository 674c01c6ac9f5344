/*
 * Works out what a burn would do without touching the adapter. PlanEfuseBurn first settles whether
 * a MAC already in the area stops the burn, then builds the records and checks that there are some
 * and that their bits can take. The first check that fails sets the verdict. DescribeVerdict and
 * VerdictOutcome turn the result into text; DescribeVerdict needs the same area the plan was made
 * from.
 */
#include "tool/operations/efuse_burn_plan.h"

#include <span>

#include "tool/efuse/efuse_completeness.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/efuse_records.h"
#include "tool/efuse/hex_text.h"
#include "tool/operations/board_address.h"
#include "tool/operations/program_efuse.h"

namespace kd5510 {
namespace {

// The settings of `config` as they show to the chip, whatever records set them.
bool SameSettings(const EFUSE_CONFIG& a, const EFUSE_CONFIG& b) {
  return a.mac == b.mac && a.manufacturer == b.manufacturer && a.product == b.product && a.vid == b.vid &&
         a.pid == b.pid && a.led == b.led && a.spiEnable == b.spiEnable;
}

// What `wanted` decodes to when burned onto a fresh area.
EFUSE_CONFIG WantedConfig(const EFUSE_SETTINGS& wanted) {
  // The burn is played out in memory: on an erased area a write stores the record bytes unchanged,
  // so a plain copy gives what the chip would hold.
  EfuseArea fresh;
  fresh.fill(EFUSE_FILL);
  const EFUSE_RECORDS records = BuildEfuseRecords(fresh, wanted);
  for (uint32_t k = 0; k < records.count; ++k) {
    fresh[records.startWord * EFUSE_BYTES_PER_WORD + k] = records.bytes[k];
  }
  return DecodeEfuseConfig(fresh);
}

std::string Hex2(uint8_t value) { return HexDigits(std::span<const uint8_t>(&value, 1)); }

}  // namespace

BurnPlan PlanEfuseBurn(std::span<const uint8_t, EFUSE_AREA_SIZE> area, const EFUSE_SETTINGS& wanted,
                       bool reburn, bool finish, const std::function<bool(const std::string&)>& logged) {
  BurnPlan plan;
  const EFUSE_CONFIG current = DecodeEfuseConfig(area);
  plan.macBefore = HexDigits(current.mac);
  // With `reburn` this block is passed over, so `finish` then has no effect.
  if (!reburn && AreaHoldsBurnedMac(area)) {
    const AreaCompleteness judged = JudgeBurnedArea(area, wanted, logged);
    if (judged.state != AreaCompleteness::State::Partial) {
      plan.verdict = BurnVerdict::Skipped;
      return plan;
    }
    plan.missing = judged.missing;
    if (!finish) {
      plan.verdict = BurnVerdict::HalfBurned;
      return plan;
    }
    plan.finishes = true;
  }
  plan.records = plan.finishes ? FinishRecords(area, wanted) : BuildEfuseRecords(area, wanted);
  // Must come before the general empty check, which would report a failed finish as NothingToDo or
  // NoRoom.
  if (plan.finishes && plan.records.count == 0) {
    plan.verdict = BurnVerdict::CannotFinish;
    return plan;
  }
  if (plan.records.count == 0) {
    // An empty result has two causes; comparing decoded settings tells them apart.
    plan.verdict = SameSettings(current, WantedConfig(wanted)) ? BurnVerdict::NothingToDo : BurnVerdict::NoRoom;
    return plan;
  }
  // Without a conflict the verdict keeps its initial CanBurn. An area byte F0 cannot take 1F,
  // since bits 0 to 3 are already 0.
  if (const std::optional<uint32_t> conflict = FirstBitConflict(area, plan.records)) {
    plan.verdict = BurnVerdict::BitConflict;
    plan.conflictOffset = *conflict;
  }
  return plan;
}

std::string DescribeVerdict(const BurnPlan& plan, std::span<const uint8_t, EFUSE_AREA_SIZE> area) {
  switch (plan.verdict) {
    case BurnVerdict::CanBurn:
      return "can burn";
    case BurnVerdict::Skipped:
      return "skipped: the area holds the burned MAC " + plan.macBefore + " (--reburn burns it again)";
    case BurnVerdict::HalfBurned:
      return "half-burned: " + plan.missing + " (--finish completes it)";
    case BurnVerdict::CannotFinish:
      return "cannot finish: " + plan.missing + ", and the rest cannot be written";
    case BurnVerdict::NothingToDo:
      return "cannot burn: nothing to write, the area holds these settings already";
    case BurnVerdict::NoRoom:
      return "cannot burn: the records do not fit in the area's free room";
    case BurnVerdict::BitConflict: {
      // The offset counts from the area's start, the record bytes from startWord: records starting
      // at area byte 20 with a conflict at 23 give k = 3.
      const uint32_t k = plan.conflictOffset - plan.records.startWord * EFUSE_BYTES_PER_WORD;
      return "cannot burn: area byte " + std::to_string(plan.conflictOffset) + " holds " +
             Hex2(area[plan.conflictOffset]) + ", the records need " + Hex2(plan.records.bytes[k]) +
             " there: a bit would have to go from 0 back to 1";
    }
  }
  return {};
}

const char* VerdictOutcome(BurnVerdict verdict) {
  switch (verdict) {
    case BurnVerdict::CanBurn:
      return "pass";
    case BurnVerdict::Skipped:
      return "skipped";
    // Everything else fails, NothingToDo included, as would a verdict added later without its own
    // case.
    default:
      return "fail";
  }
}

}  // namespace kd5510
