// 16 simulated adapters under load for a few seconds: kd5510efuse processes
// (search, dump) and raw clients reading registers on every endpoint, while
// a seeded random hand unplugs and replugs adapters and frames cross the
// cable between chips 0 and 1. Every reply is well formed, the process's
// memory is as flat as a leak check needs, the driver leaves nothing and
// the device directory is empty once the host stops.
//
// KD5510_LOAD_SEED=<n> replays a run; the seed is printed either way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/control_codes.h"
#include "common/ntstatus.h"
#include "driver/framing/send_transfer.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/run_program.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/served_host/served_host.h"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer keeps freed memory in quarantine before reusing it (256 MiB
// by default); a small quarantine keeps the growth readable as a leak.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
#endif

namespace kd5510 {
namespace {

using testing::EndpointClient;
using testing::Reply;

constexpr unsigned kChips = 16;
constexpr auto kRunFor = std::chrono::seconds(3);
constexpr unsigned kToolWorkers = 3;
constexpr unsigned kRegisterReaders = 4;
constexpr uint8_t kBulkOut = 0x02;
constexpr uint16_t kSomeRegister = 0x0000;
#if defined(__SANITIZE_ADDRESS__)
constexpr long kRssGrowthKiB = 160 * 1024;
#else
constexpr long kRssGrowthKiB = 64 * 1024;
#endif

long RssKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

uint32_t Seed() {
  const char* given = std::getenv("KD5510_LOAD_SEED");
  if (given != nullptr && *given != '\0') return static_cast<uint32_t>(std::strtoul(given, nullptr, 10));
  return std::random_device{}();
}

// A register read's reply is well formed: a success with the 4 bytes, or a
// failure (the adapter left, halts or is not there yet) with none.
bool WellFormedRead(const Reply& reply) {
  if (reply.status == STATUS_SUCCESS) return reply.information == 4 && reply.output.size() == 4;
  return (reply.status & 0xC0000000u) == 0xC0000000u && reply.output.empty();
}

class Load : public ::testing::Test {
 protected:
  Load() : host_(testing::ServedHostSetup{kChips, 0, {{0, 1}}}) {}

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(failures_mutex_);
    if (failures_.size() < 20) failures_.push_back(what);
  }

  // kd5510efuse search or dump, as a process, in a working directory of its own.
  void ToolWorker(uint32_t seed, const std::filesystem::path& work) {
    std::mt19937 random(seed);
    static const std::regex searchLine("KDUSBNET[0-9A-F]{2} [0-9A-F]{12}");
    const std::vector<std::string> environment = testing::EnvironmentWith(
        {"KD5510_DEVICE_DIR=" + host_.DeviceDir()}, "KD5510_");
    while (!stop_) {
      const bool search = random() % 2 == 0;
      std::vector<std::string> args = {"--chdir=" + work.string(), KD5510EFUSE_PATH};
      if (search) {
        args.push_back("search");
      } else {
        args.insert(args.end(), {"dump", "--slot", std::to_string(random() % kChips)});
      }
      const testing::ProcessResult result =
          testing::RunProgram("/usr/bin/env", args, environment, std::chrono::seconds(60));
      ++toolRuns_;
      if (result.code < 0 || result.code > 2) {
        Fail(args[2] + " ended with " + std::to_string(result.code) + ": " + result.err);
        continue;
      }
      if (search && result.code == 0) {
        size_t start = 0;
        while (start < result.out.size()) {
          const size_t end = result.out.find('\n', start);
          const std::string line = result.out.substr(start, end - start);
          if (end == std::string::npos || !std::regex_match(line, searchLine)) {
            Fail("search printed: " + result.out);
            break;
          }
          start = end + 1;
        }
      }
      if (result.code != 0 && result.err.empty() && result.out.empty()) {
        Fail(args[2] + " failed without a word");
      }
    }
  }

  // Raw clients reading a register on random endpoints.
  void RegisterReader(uint32_t seed) {
    std::mt19937 random(seed);
    while (!stop_) {
      EndpointClient client;
      if (!client.Connect(host_.Endpoint(random() % kChips)) || !client.LimitReceiveWait(30)) {
        continue;  // not there now: unplugged, or not yet back
      }
      for (int i = 0; i < 20 && !stop_; ++i) {
        const Reply reply = client.Request(IOCTL_READ_REG32, {kSomeRegister & 0xFF, kSomeRegister >> 8, 0, 0}, 4);
        if (!reply.received) break;  // withdrawn: its adapter halted
        ++reads_;
        if (!WellFormedRead(reply)) {
          Fail("register read answered status " + std::to_string(reply.status) + " with " +
               std::to_string(reply.output.size()) + " bytes");
        }
      }
    }
  }

  // Frames sent by chip 0 onto its cable, as its bulk OUT endpoint takes
  // them, to chip 1 (broadcast, a type nobody interprets).
  void Traffic(uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> frame(60), transfer(2048);
    while (!stop_) {
      frame.resize(60 + random() % 1400);
      for (uint8_t& b : frame) b = static_cast<uint8_t>(random());
      std::fill_n(frame.begin(), 6, 0xFF);
      frame[12] = 0x88;
      frame[13] = 0xB5;
      const SEND_FRAGMENT fragment{frame.data(), frame.size()};
      const SEND_FRAME one{&fragment, 1};
      size_t written = 0;
      if (BuildSendTransfer(&one, 1, 4096, transfer.data(), transfer.size(), &written) !=
          STATUS_SUCCESS) {
        Fail("a send transfer could not be built");
        return;
      }
      host_.Chip(0).BulkOut(kBulkOut, transfer.data(), static_cast<uint32_t>(written));
      ++frames_;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }

  // Unplugs and replugs chips 2 to 15 at random; the cabled pair stays.
  void Hand(uint32_t seed) {
    std::mt19937 random(seed);
    std::string error;
    while (!stop_) {
      const unsigned chip = 2 + random() % (kChips - 2);
      const bool replug = random() % 2 == 0;
      const bool done = replug ? host_.Host().Replug(chip, &error)
                               : (host_.Host().Unplug(chip, &error) && host_.Host().Plug(chip, &error));
      if (!done) Fail("chip " + std::to_string(chip) + ": " + error);
      ++changes_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
    }
  }

  testing::ServedHost host_;
  testing::TempDir work_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> toolRuns_{0}, reads_{0}, frames_{0}, changes_{0};
  std::mutex failures_mutex_;
  std::vector<std::string> failures_;
};

TEST_F(Load, SixteenAdaptersUnpluggedAndReplugged) {
  ASSERT_TRUE(host_.Started());
  const uint32_t seed = Seed();
  std::printf("load seed %u (KD5510_LOAD_SEED=%u replays it)\n", seed, seed);
  std::seed_seq spread{seed};
  std::vector<uint32_t> seeds(kToolWorkers + kRegisterReaders + 2);
  spread.generate(seeds.begin(), seeds.end());

  const sim::ChipStats before = host_.Chip(1).Stats();
  const long rssStart = RssKiB();
  {
    std::vector<std::thread> threads;
    size_t s = 0;
    for (unsigned i = 0; i < kToolWorkers; ++i) {
      const std::filesystem::path work = work_.File("tool" + std::to_string(i));
      std::filesystem::create_directory(work);
      threads.emplace_back([this, seed = seeds[s++], work] { ToolWorker(seed, work); });
    }
    for (unsigned i = 0; i < kRegisterReaders; ++i) {
      threads.emplace_back([this, seed = seeds[s++]] { RegisterReader(seed); });
    }
    threads.emplace_back([this, seed = seeds[s++]] { Traffic(seed); });
    threads.emplace_back([this, seed = seeds[s++]] { Hand(seed); });
    std::this_thread::sleep_for(kRunFor);
    stop_ = true;
    for (std::thread& thread : threads) thread.join();
  }
  const long rssEnd = RssKiB();
  const sim::ChipStats after = host_.Chip(1).Stats();
  std::printf("%u tool runs, %u register reads, %u frames sent, %u plug changes; "
              "chip 1 took %llu frames; RSS %ld KiB -> %ld KiB\n",
              toolRuns_.load(), reads_.load(), frames_.load(), changes_.load(),
              static_cast<unsigned long long>(after.frames_received - before.frames_received),
              rssStart, rssEnd);

  for (const std::string& failure : failures_) ADD_FAILURE() << failure;
  EXPECT_GT(toolRuns_.load(), 0u);
  EXPECT_GT(reads_.load(), 0u);
  EXPECT_GT(changes_.load(), 0u);
  EXPECT_GT(after.frames_received, before.frames_received) << "no frame crossed the cable";
  EXPECT_LT(rssEnd - rssStart, kRssGrowthKiB) << "memory grew under load";

  // Every adapter halts and the driver leaves nothing; no socket stays.
  EXPECT_TRUE(host_.Host().Stop());
  EXPECT_EQ(testing::EntryCount(host_.DeviceDir()), 0u);
}

}  // namespace
}  // namespace kd5510
