// Refused connections are logged one line a second at most, each line with
// the count it stands for; the clock is the test's, so nothing sleeps.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ndis/burst_limiter.h"
#include "platform/ndis/endpoint_access.h"
#include "platform/ndis/refusal_log.h"

namespace kd5510::ndis {
namespace {

using namespace std::chrono_literals;
using Clock = BurstLimiter::Clock;

struct FakeClock {
  Clock::time_point now{};
  BurstLimiter::Now Reader() {
    return [this] { return now; };
  }
};

TEST(BurstLimiter, FirstEventAtOnceTheRestCountedIntoTheNextLine) {
  FakeClock clock;
  BurstLimiter limiter(clock.Reader());
  EXPECT_FALSE(limiter.DueIn());
  EXPECT_EQ(limiter.Note(), 1u) << "the first of a quiet spell is written at once";
  // A burst within the second: held back, and due when the second is over.
  for (int i = 0; i < 40; ++i) {
    clock.now += 10ms;
    EXPECT_EQ(limiter.Note(), 0u) << i;
  }
  ASSERT_TRUE(limiter.DueIn());
  EXPECT_EQ(*limiter.DueIn(), 600ms);
  EXPECT_EQ(limiter.TakeDue(), 0u) << "not yet due";
  // The next event after the second stands for itself and the 40 held.
  clock.now += 600ms;
  EXPECT_EQ(limiter.Note(), 41u);
  EXPECT_FALSE(limiter.DueIn());
}

TEST(BurstLimiter, HeldEventsAreDueOnceTheirSecondIsOver) {
  FakeClock clock;
  BurstLimiter limiter(clock.Reader());
  ASSERT_EQ(limiter.Note(), 1u);
  clock.now += 100ms;
  EXPECT_EQ(limiter.Note(), 0u);
  EXPECT_EQ(limiter.Note(), 0u);
  clock.now += 899ms;
  EXPECT_EQ(limiter.TakeDue(), 0u);
  clock.now += 1ms;
  EXPECT_EQ(*limiter.DueIn(), 0ms);
  EXPECT_EQ(limiter.TakeDue(), 2u);
  EXPECT_EQ(limiter.TakeDue(), 0u) << "counted once";
  // That line started a new second: an event within it is held back.
  clock.now += 500ms;
  EXPECT_EQ(limiter.Note(), 0u);
  clock.now += 2s;
  EXPECT_EQ(limiter.TakeDue(), 1u);
  clock.now += 2s;
  EXPECT_EQ(limiter.Note(), 1u) << "after a quiet spell, at once again";
}

class RefusalLogTest : public ::testing::Test {
 protected:
  RefusalLogTest()
      : previous_(SetEndpointLogSink([this](std::string_view line) { lines_.emplace_back(line); })) {}
  ~RefusalLogTest() override { SetEndpointLogSink(std::move(previous_)); }

  FakeClock clock_;
  std::vector<std::string> lines_;
  EndpointLogSink previous_;
};

TEST_F(RefusalLogTest, ABurstIsOneLineASecondWithItsCount) {
  RefusalLog log("KDUSBNET00", BurstLimiter(clock_.Reader()));
  EXPECT_EQ(log.PollTimeoutMs(), -1);
  for (int i = 0; i < 100; ++i) {
    log.Refused(" from uid 65534 (pid " + std::to_string(1000 + i) + ")");
    clock_.now += 25ms;  // 100 refusals in 2.5 s
  }
  // What the last second held is written once it is over, as the accept
  // loop's poll wakes for it.
  EXPECT_EQ(log.PollTimeoutMs(), 500);
  log.FlushDue();
  clock_.now += 500ms;
  log.FlushDue();
  log.FlushDue();
  EXPECT_EQ(log.PollTimeoutMs(), -1);
  const std::vector<std::string> expected = {
      "KDUSBNET00: refused a connection from uid 65534 (pid 1000)",
      "KDUSBNET00: refused a connection from uid 65534 (pid 1040) (and 39 more since the last line)",
      "KDUSBNET00: refused a connection from uid 65534 (pid 1080) (and 39 more since the last line)",
      "KDUSBNET00: refused 19 more connections since the last line",
  };
  EXPECT_EQ(lines_, expected);
}

TEST_F(RefusalLogTest, LoneRefusalsAreEachWrittenAsBefore) {
  RefusalLog log("kd5510d.ctl", BurstLimiter(clock_.Reader()));
  log.Refused(": 32 clients are waiting already");
  clock_.now += 3s;
  log.Refused(" whose credentials cannot be read");
  log.FlushDue();
  const std::vector<std::string> expected = {
      "kd5510d.ctl: refused a connection: 32 clients are waiting already",
      "kd5510d.ctl: refused a connection whose credentials cannot be read",
  };
  EXPECT_EQ(lines_, expected);
}

}  // namespace
}  // namespace kd5510::ndis
