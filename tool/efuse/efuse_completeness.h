// Whether an efuse area holds a whole configuration, or a burn that was
// stopped between two write requests left it half-written.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

struct AreaCompleteness {
  enum class State {
    Erased,  // no MAC record: the board has no address yet
    Whole,   // a burned address and nothing the records show to be missing
    Partial  // a burned address, and a record cut short or records missing
  };
  State state = State::Erased;
  // For Partial: what is missing, e.g. "the VID/PID, LED and SPI records
  // are missing" or "the MAC record is cut short".
  std::string missing;
};

// Judges `area` against `current`, the settings the tool burns with now;
// their `mac` is not looked at, the board's own address stands.
//
// A burn writes its records in 4-byte units in increasing offset, MAC
// record first, then manufacturer, product, VID/PID, LED, SPI; a stop
// leaves a prefix of the units written and the rest erased (0xFF). So:
//  - the MAC record is cut short when none of its data was written;
//  - the last record is cut short when its header, or data that can never
//    be 0xFF (descriptors, SPI), or a VID/PID that would read as PID FFFF,
//    runs into the erased tail, or when a descriptor's last record ends
//    before the descriptor does;
//  - when the board's fields up to its last record match `current`, any
//    field of `current` that differs and comes later in burn order is
//    missing, and a last record differing from `current` whose data runs
//    into the erased tail is cut short;
//  - a board whose fields match `current` is whole, and so is one that
//    differs from `current` in a field up to its last complete record:
//    it was burned with other settings, and its records are all there.
AreaCompleteness JudgeEfuseArea(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                                const EFUSE_SETTINGS& current);

// What `--finish` writes to a Partial area: the records of `current` with
// the board's own address. Count 0 when the area is not Partial, when the
// MAC record itself is cut short (the address is lost), when the records do
// not fit, or when a bit would have to go from 0 back to 1.
EFUSE_RECORDS FinishRecords(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                            const EFUSE_SETTINGS& current);

}  // namespace kd5510
