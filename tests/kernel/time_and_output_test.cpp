// Time conversion with a fixed clock, debug output, and the small helpers
// (lists, counted strings, interlocked flags).
#include <gtest/gtest.h>

#include <ctime>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"

namespace {

using kd5510::kernel::kTicksPerSecond;
using kd5510::kernel::kUnixEpochAsSystemTime;
using kd5510::kernel::testing::VerifierGuard;

// System time counts 100 ns units, so a millisecond is 10000 of them: 250 ms adds 2,500,000. The
// LL suffix keeps that product in 64 bits.
LONGLONG SystemTimeOf(int64_t unixSeconds, int milliseconds = 0) {
  return kUnixEpochAsSystemTime + unixSeconds * kTicksPerSecond + milliseconds * 10000LL;
}

struct TimeCase {
  const char* Name;
  int64_t UnixSeconds;
  int Milliseconds;
  // Seconds east of UTC, negative to the west: 3600 turns 06:27:33 into 07:27:33.
  LONGLONG OffsetSeconds;
  // Local time, with the offset already applied. Weekday counts from Sunday as 0, so a Monday is
  // 1.
  TIME_FIELDS Expected;  // Year, Month, Day, Hour, Minute, Second, Ms, Weekday
};

class LocalTimeFields : public ::testing::TestWithParam<TimeCase> {};

TEST_P(LocalTimeFields, FixedClockGivesTheseFields) {
  VerifierGuard guard;  // puts the real clock back
  const TimeCase& c = GetParam();
  // Both fakes have to be in place before the clock is read and converted below.
  kd5510::kernel::SetFakeSystemTime(SystemTimeOf(c.UnixSeconds, c.Milliseconds));
  kd5510::kernel::SetFakeLocalTimeOffset(c.OffsetSeconds);
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  LARGE_INTEGER local;
  ExSystemTimeToLocalTime(&system, &local);
  TIME_FIELDS fields{};
  RtlTimeToTimeFields(&local, &fields);
  EXPECT_EQ(fields.Year, c.Expected.Year);
  EXPECT_EQ(fields.Month, c.Expected.Month);
  EXPECT_EQ(fields.Day, c.Expected.Day);
  EXPECT_EQ(fields.Hour, c.Expected.Hour);
  EXPECT_EQ(fields.Minute, c.Expected.Minute);
  EXPECT_EQ(fields.Second, c.Expected.Second);
  EXPECT_EQ(fields.Milliseconds, c.Expected.Milliseconds);
  EXPECT_EQ(fields.Weekday, c.Expected.Weekday);
}

// The lambda makes each Name part of the test's name, so names must be unique and hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Table, LocalTimeFields,
    ::testing::Values(
        // 2026-12-14 06:27:33 UTC, one hour east: 07:27:33 local, a Monday.
        TimeCase{"OneHourEast", 1797229653, 250, 3600, {2026, 12, 14, 7, 27, 33, 250, 1}},
        // 2024-02-29 23:30:00 UTC, two hours east: into 1 March.
        TimeCase{"LeapDayIntoMarch", 1709249400, 0, 7200, {2024, 3, 1, 1, 30, 0, 0, 5}},
        // 2025-01-01 02:00:00 UTC, five hours west: back into the old year.
        TimeCase{"WestIntoLastYear", 1735696800, 999, -5 * 3600, {2024, 12, 31, 21, 0, 0, 999, 2}},
        // 1970-01-01 00:00:00 UTC, a Thursday.
        TimeCase{"UnixEpoch", 0, 0, 0, {1970, 1, 1, 0, 0, 0, 0, 4}}),
    [](const ::testing::TestParamInfo<TimeCase>& info) { return info.param.Name; });

TEST(SystemTime, FirstInstantIsMondayFirstOfJanuary1601) {
  LARGE_INTEGER zero;
  zero.QuadPart = 0;
  TIME_FIELDS fields{};
  RtlTimeToTimeFields(&zero, &fields);
  EXPECT_EQ(fields.Year, 1601);
  EXPECT_EQ(fields.Month, 1);
  EXPECT_EQ(fields.Day, 1);
  EXPECT_EQ(fields.Weekday, 1);
}

TEST(SystemTime, RealClockAndZoneFollowTheHost) {
  VerifierGuard guard;
  LARGE_INTEGER system;
  KeQuerySystemTime(&system);
  std::time_t now = std::time(nullptr);
  LONGLONG seconds = (system.QuadPart - kUnixEpochAsSystemTime) / kTicksPerSecond;
  // The two clocks are read one after the other and the division drops the fraction of a second,
  // so a few seconds of difference are allowed.
  EXPECT_LE(std::llabs(seconds - static_cast<LONGLONG>(now)), 5);

  LARGE_INTEGER local;
  ExSystemTimeToLocalTime(&system, &local);
  std::tm hostLocal{};
  localtime_r(&now, &hostLocal);
  // tm_gmtoff is also seconds east of UTC and includes daylight saving at that moment, so the
  // signs and sizes compare directly.
  EXPECT_NEAR(static_cast<double>((local.QuadPart - system.QuadPart) / kTicksPerSecond),
              static_cast<double>(hostLocal.tm_gmtoff), 1.0);
}

TEST(DebugOutput, GoesToTheSinkAsFormatted) {
  std::vector<std::string> lines;
  // The sink holds a reference to lines and copies each message into it, as a string_view does not
  // own its text.
  auto previous = kd5510::kernel::SetDebugSink(
      [&lines](ULONG, std::string_view message) { lines.emplace_back(message); });
  DbgPrint("addr:%x, length:%x\r\n", 0x1F0u, 0x200u);
  // KdPrint is a macro with one parameter, hence the second pair of parentheses around the
  // argument list.
  KdPrint(("%s=%d\n", "slot", 3));
  // Restored before the assertion, which returns from the test on failure and would leave a sink
  // referring to a dead vector.
  kd5510::kernel::SetDebugSink(std::move(previous));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "addr:1f0, length:200\r\n");
  EXPECT_EQ(lines[1], "slot=3\n");
}

TEST(Helpers, ListKeepsOrderAndUnlinks) {
  struct Item {
    int Value;
    // Link is not the first member, so CONTAINING_RECORD must subtract its offset to get back to
    // the Item.
    LIST_ENTRY Link;
  };
  LIST_ENTRY head;
  InitializeListHead(&head);
  EXPECT_TRUE(IsListEmpty(&head));
  Item items[3] = {{1, {}}, {2, {}}, {3, {}}};
  for (Item& item : items) InsertTailList(&head, &item.Link);
  // RemoveEntryList returns whether the list is now empty: taking out 2 leaves 1 and 3, while
  // taking out 3 last gives TRUE.
  EXPECT_FALSE(RemoveEntryList(&items[1].Link));
  PLIST_ENTRY first = RemoveHeadList(&head);
  EXPECT_EQ(CONTAINING_RECORD(first, Item, Link)->Value, 1);
  EXPECT_TRUE(RemoveEntryList(&items[2].Link));
  EXPECT_TRUE(IsListEmpty(&head));
}

TEST(Helpers, UnicodeStringLengthsAreInBytes) {
  UNICODE_STRING text;
  // 14 UTF-16 units of two bytes make 28; MaximumLength also counts the terminator, hence 30.
  RtlInitUnicodeString(&text, u"NetworkAddress");
  EXPECT_EQ(text.Length, 28);
  EXPECT_EQ(text.MaximumLength, 30);
  RtlInitUnicodeString(&text, nullptr);
  EXPECT_EQ(text.Length, 0);
  EXPECT_EQ(text.Buffer, nullptr);
}

TEST(Helpers, InterlockedFlagOperationsReturnTheOldValue) {
  ULONG flags = 0x02;
  EXPECT_EQ(InterlockedOr(&flags, 0x04u), 0x02u);
  EXPECT_EQ(InterlockedAnd(&flags, ~0x02u), 0x06u);
  EXPECT_EQ(flags, 0x04u);
  LONG count = 1;
  // Increment and decrement return the new value, unlike the other operations here.
  EXPECT_EQ(InterlockedIncrement(&count), 2);
  EXPECT_EQ(InterlockedDecrement(&count), 1);
  // The third argument is the value compared: 1 is not 0, so count stays 1. The next call matches
  // and stores 5, yet also returns the old 1.
  EXPECT_EQ(InterlockedCompareExchange(&count, 5, 0), 1);
  EXPECT_EQ(InterlockedCompareExchange(&count, 5, 1), 1);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(InterlockedExchangeAdd(&count, 3), 5);
  EXPECT_EQ(InterlockedExchange(&count, 0), 8);
}

}  // namespace
