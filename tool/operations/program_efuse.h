// Burning the wanted configuration into one adapter's efuse, and the MAC
// count-up that gives each adapter of a batch its own address.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "tool/efuse/adapter_device.h"
#include "tool/efuse/efuse_config.h"
#include "tool/efuse/run_stop.h"

namespace kd5510 {

// Reads the 192-byte area of `device`, builds the records that turn it into
// `wanted`, writes them and reads them back. Fails when a request fails,
// when there is nothing to write (or it does not fit, or a bit would have to
// go from 0 back to 1: then nothing is written), when the read-back
// differs, or when `stop` is set before the first write; once writing has begun the adapter is written and read back
// whatever is asked, so its outcome can be recorded.
int ProgramEfuse(CAdapterDevice& device, const EFUSE_SETTINGS& wanted, const RunStopFlag* stop);

// The caller's say at the two points where an attempt can still leave the
// adapter untouched. A step not given lets the attempt go on.
struct EfuseSteps {
  // With the area as read; false leaves the adapter as it is.
  std::function<bool(const EfuseArea& area)> afterRead;
  // Once there is something to write, right before the first write; false
  // writes nothing.
  std::function<bool()> beforeWrite;
  // The records to write instead of those that turn the area into `wanted`.
  std::function<EFUSE_RECORDS(const EfuseArea& area)> recordsFor;
};

// What an attempt came to, beyond its success flag.
struct EfuseAttempt {
  bool wrote = false;           // a write request went out: the area may have changed
  bool addressWritten = false;  // a request carrying bytes of the MAC went out
};

// The first area offset whose byte cannot take what the records put there,
// or nothing: one-time bits only go from 1 to 0, a write stores old AND new.
std::optional<uint32_t> FirstBitConflict(std::span<const uint8_t, EFUSE_AREA_SIZE> area,
                                         const EFUSE_RECORDS& records);

// Where the MAC's data bytes lie in `records` (built for `area`): [first,
// end); empty when the records carry no MAC.
struct ByteSpan {
  uint32_t first = 0;
  uint32_t end = 0;
};
ByteSpan MacDataIn(std::span<const uint8_t, EFUSE_AREA_SIZE> area, const EFUSE_RECORDS& records);

// ProgramEfuse with the caller's steps.
int ProgramEfuse(CAdapterDevice& device, const EFUSE_SETTINGS& wanted, const RunStopFlag* stop,
                 const EfuseSteps& steps, EfuseAttempt& attempt);

// `mac` read as CountUpMac reads it, as a number of 48 bits.
uint64_t MacValue(std::string_view mac);

// The MAC text after `mac`: the text read as a hexadecimal number from its
// first character up to the first one that is not a hex digit (none reads
// as 0), plus 1, as the low 48 bits in 12 upper-case digits. The carry runs
// through all six bytes: FFFFFFFFFFFF becomes 000000000000. Only the low 48
// bits of a longer number count, so digits beyond the last twelve drop out.
std::string CountUpMac(std::string_view mac);

}  // namespace kd5510
