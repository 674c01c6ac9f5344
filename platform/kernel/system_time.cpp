/*
 * Supplies system time, its local-time shift and calendar fields, and a separate elapsed-time
 * counter. One shared clock holds a fake time and a fake zone offset, each switched on by its own
 * flag; without them the host's values are used. Splitting a time into fields is pure arithmetic
 * and reads no clock. The elapsed counter uses the steady clock and ignores the fakes.
 */
#include "platform/kernel/system_time.h"

#include <atomic>
#include <chrono>
#include <ctime>

namespace kd5510::kernel {
namespace {

struct Clock {
  std::atomic<bool> FakeTime{false};
  std::atomic<LONGLONG> FakeSystemTime{0};
  std::atomic<bool> FakeOffset{false};
  std::atomic<LONGLONG> FakeOffsetSeconds{0};
};

// Built on first use, so it is ready even for callers that run during static initialisation.
Clock& TheClock() {
  static Clock clock;
  return clock;
}

const std::chrono::steady_clock::time_point g_processStart = std::chrono::steady_clock::now();

// Local-time offset of the host's time zone at `systemTime`.
LONGLONG HostOffsetSeconds(LONGLONG systemTime) {
  std::time_t seconds =
      static_cast<std::time_t>((systemTime - kUnixEpochAsSystemTime) / kTicksPerSecond);
  // The offset is the one in force at the given time, daylight saving included, not today's. A
  // time the host cannot convert is treated as UTC.
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  return local.tm_gmtoff;
}

// Days since 1970-01-01 to a proleptic Gregorian date.
void CivilFromDays(LONGLONG days, LONGLONG* year, unsigned* month, unsigned* day) {
  // Counts from 1 March of year 0 instead, which puts the leap day at the end of the counted year.
  // For 1970-01-01, days becomes 719468, giving era 4 and dayOfEra 135080.
  days += 719468;
  // Eras are 400 years, or 146097 days. The adjustment makes the division round down for negative
  // days: -1 falls in era -1, not 0.
  const LONGLONG era = (days >= 0 ? days : days - 146096) / 146097;
  const unsigned dayOfEra = static_cast<unsigned>(days - era * 146097);
  // Takes out the leap days before dividing by 365: 135080 - 92 + 3 - 0 is 134991, which gives
  // year 369 of the era.
  const unsigned yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Months count from March, and each run of five has 153 days. Day 306 gives index 10, so
  // January, day 1; the year is 369 + 1600 + 1 = 1970.
  const unsigned monthIndex = (5 * dayOfYear + 2) / 153;
  *day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  *month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  *year = static_cast<LONGLONG>(yearOfEra) + era * 400 + (*month <= 2 ? 1 : 0);
}

}  // namespace

void SetFakeSystemTime(LONGLONG systemTime) {
  // The value goes in before the flag, so a reader that sees the flag set does not get the initial
  // zero.
  TheClock().FakeSystemTime.store(systemTime);
  TheClock().FakeTime.store(true);
}

void SetFakeLocalTimeOffset(LONGLONG seconds) {
  TheClock().FakeOffsetSeconds.store(seconds);
  TheClock().FakeOffset.store(true);
}

void UseRealClock() {
  TheClock().FakeTime.store(false);
  TheClock().FakeOffset.store(false);
}

}  // namespace kd5510::kernel

using namespace kd5510::kernel;

VOID KeQuerySystemTime(PLARGE_INTEGER CurrentTime) {
  if (TheClock().FakeTime.load()) {
    CurrentTime->QuadPart = TheClock().FakeSystemTime.load();
    return;
  }
  auto sinceUnixEpoch = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  CurrentTime->QuadPart = kUnixEpochAsSystemTime + sinceUnixEpoch.count() / 100;
}

VOID ExSystemTimeToLocalTime(PLARGE_INTEGER SystemTime, PLARGE_INTEGER LocalTime) {
  LONGLONG offset = TheClock().FakeOffset.load() ? TheClock().FakeOffsetSeconds.load()
                                                 : HostOffsetSeconds(SystemTime->QuadPart);
  LocalTime->QuadPart = SystemTime->QuadPart + offset * kTicksPerSecond;
}

VOID RtlTimeToTimeFields(PLARGE_INTEGER Time, PTIME_FIELDS TimeFields) {
  // Times before 1601 are not representable; they read as its first instant.
  const LONGLONG ticks = Time->QuadPart < 0 ? 0 : Time->QuadPart;
  constexpr LONGLONG kTicksPerDay = kTicksPerSecond * 86400;
  // Exactly 134774 days, so no part of a day is lost in the division.
  constexpr LONGLONG kDays1601To1970 = kUnixEpochAsSystemTime / kTicksPerDay;
  const LONGLONG days = ticks / kTicksPerDay;
  const LONGLONG inDay = ticks % kTicksPerDay;

  LONGLONG year = 0;
  unsigned month = 0;
  unsigned day = 0;
  CivilFromDays(days - kDays1601To1970, &year, &month, &day);
  TimeFields->Year = static_cast<CSHORT>(year);
  TimeFields->Month = static_cast<CSHORT>(month);
  TimeFields->Day = static_cast<CSHORT>(day);
  TimeFields->Hour = static_cast<CSHORT>(inDay / (kTicksPerSecond * 3600));
  TimeFields->Minute = static_cast<CSHORT>(inDay / (kTicksPerSecond * 60) % 60);
  TimeFields->Second = static_cast<CSHORT>(inDay / kTicksPerSecond % 60);
  // A millisecond is 10000 ticks; the remainder drops the whole seconds, so 12345678 ticks into
  // the day read as second 1, millisecond 234.
  TimeFields->Milliseconds = static_cast<CSHORT>(inDay / 10000 % 1000);
  // 1 January 1601 was a Monday.
  TimeFields->Weekday = static_cast<CSHORT>((days + 1) % 7);
}

ULONGLONG KeQueryInterruptTime() {
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - g_processStart);
  return static_cast<ULONGLONG>(elapsed.count() / 100);
}
