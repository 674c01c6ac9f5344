// System time in 100 ns units since 1 January 1601 UTC, its local-time
// conversion and its calendar fields. Tests can fix the clock and the time
// zone.
#pragma once

#include "platform/kernel/types.h"

struct TIME_FIELDS {
  CSHORT Year;          // 1601...
  CSHORT Month;         // 1..12
  CSHORT Day;           // 1..31
  CSHORT Hour;          // 0..23
  CSHORT Minute;        // 0..59
  CSHORT Second;        // 0..59
  CSHORT Milliseconds;  // 0..999
  CSHORT Weekday;       // 0 = Sunday
};
typedef TIME_FIELDS* PTIME_FIELDS;

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime);
VOID ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime);
VOID RtlTimeToTimeFields(PLARGE_INTEGER Time, PTIME_FIELDS TimeFields);
// 100 ns units since this process started; never goes back.
ULONGLONG KeQueryInterruptTime();

namespace kd5510::kernel {

constexpr LONGLONG kTicksPerSecond = 10'000'000;
// System time of 1970-01-01 00:00:00 UTC.
constexpr LONGLONG kUnixEpochAsSystemTime = 116'444'736'000'000'000;

// Tests: KeQuerySystemTime returns `systemTime` until the clock is released.
void SetFakeSystemTime(LONGLONG systemTime);
// Tests: local time is system time plus `seconds` (east of UTC positive).
void SetFakeLocalTimeOffset(LONGLONG seconds);
// Back to the host's clock and time zone.
void UseRealClock();

}  // namespace kd5510::kernel
