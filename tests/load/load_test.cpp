// 16 simulated adapters under load for a few seconds: kd5510efuse processes
// (search, dump) and raw clients reading registers on every endpoint, while
// a seeded random hand unplugs and replugs adapters and frames cross the
// cable between chips 0 and 1. Every reply is well formed, the process's
// memory is as flat as a leak check needs, the driver leaves nothing and
// the device directory is empty once the host stops.
//
// The frames come two ways. Put straight into chip 0's bulk OUT endpoint
// they need nothing of the machine. As root the adapters are network
// interfaces as well: frames written to adapter 0's and 1's interfaces take
// the driver's send path, cross the cable and come up the other adapter's
// receive path, both ways, while the pair itself is unplugged and replugged
// too; every frame sent while both adapters stand must arrive intact.
//
// KD5510_LOAD_SEED=<n> replays a run; the seed is printed either way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "common/control_codes.h"
#include "common/ntstatus.h"
#include "driver/framing/send_transfer.h"
#include "tests/load/interface_pair.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/netns/test_namespace.h"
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
// The interfaces' frames: a batch each way while both adapters stand, then
// frames both ways while one of the pair is unplugged and plugged again.
constexpr uint32_t kBatchFrames = 100;
constexpr uint32_t kRacingFrames = 400;
constexpr auto kFrameGap = std::chrono::microseconds(500);
constexpr auto kArrivalWait = std::chrono::seconds(5);
constexpr uint32_t kMostBatches = 40;
// A few link polls (2 s each), under a sanitizer too.
constexpr auto kLinkWait = std::chrono::seconds(8);
#if defined(__SANITIZE_THREAD__)
// The thread sanitizer's own memory (the shadow of every address touched,
// the state of every thread that ran: a connection thread per client, new
// adapter threads at every plug) grows with the load, leak or not; the
// other builds watch the process's memory.
constexpr long kRssGrowthKiB = 0;
#elif defined(__SANITIZE_ADDRESS__)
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

// The load's threads: stopped and joined when the object goes, also when
// the test body is left early.
class Crew {
 public:
  explicit Crew(std::atomic<bool>& stop) : stop_(stop) {}
  ~Crew() {
    stop_ = true;
    for (std::thread& thread : threads_) thread.join();
  }
  Crew(const Crew&) = delete;
  Crew& operator=(const Crew&) = delete;
  void Add(std::function<void()> work) { threads_.emplace_back(std::move(work)); }

 private:
  std::atomic<bool>& stop_;
  std::vector<std::thread> threads_;
};

class Load : public ::testing::Test {
 protected:
  // The cabled pair, 0 and 1, with the rest; with interfaces named from
  // `netdevName` when it is not empty.
  bool Start(const std::string& netdevName = "") {
    testing::ServedHostSetup setup;
    setup.chips = kChips;
    setup.cables = {{0, 1}};
    setup.netdev = !netdevName.empty();
    setup.netdevName = netdevName;
    host_ = std::make_unique<testing::ServedHost>(setup);
    return host_->Started();
  }

  void Fail(const std::string& what) {
    std::lock_guard<std::mutex> lock(failures_mutex_);
    if (failures_.size() < 20) failures_.push_back(what);
  }

  // kd5510efuse search or dump, as a process, in a working directory of its own.
  void ToolWorker(uint32_t seed, const std::filesystem::path& work) {
    std::mt19937 random(seed);
    static const std::regex searchLine("KDUSBNET[0-9A-F]{2} [0-9A-F]{12}");
    const std::vector<std::string> environment = testing::EnvironmentWith(
        {"KD5510_DEVICE_DIR=" + host_->DeviceDir()}, "KD5510_");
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
      if (!client.Connect(host_->Endpoint(random() % kChips)) || !client.LimitReceiveWait(30)) {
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
  void InjectedTraffic(uint32_t seed) {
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
      host_->Chip(0).BulkOut(kBulkOut, transfer.data(), static_cast<uint32_t>(written));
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
      const bool done = replug ? host_->Host().Replug(chip, &error)
                               : (host_->Host().Unplug(chip, &error) && host_->Host().Plug(chip, &error));
      if (!done) Fail("chip " + std::to_string(chip) + ": " + error);
      ++changes_;
      std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 60));
    }
  }

  // Frames through the settled interfaces of the pair: a batch each way,
  // every frame arriving intact unless the far chip had no room for it;
  // then the pair's own unplug or replug racing frames in flight both ways;
  // the interface comes back and is settled again. A batch during which a
  // carrier changed (the far adapter's link poll saw the cable go while
  // its partner was away) does not count: one of the pair did not stand.
  void InterfaceTraffic(uint32_t seed) {
    std::mt19937 random(seed);
    std::string error;
    for (uint32_t batch = 0; batch < 2 * kMostBatches && !stop_; batch += 2) {
      const long changes[2] = {pair_->CarrierChanges(0), pair_->CarrierChanges(1)};
      const uint64_t dropped[2] = {host_->Chip(0).Stats().framesDropped,
                                   host_->Chip(1).Stats().framesDropped};
      unsigned sent[2] = {0, 0};
      std::thread back([&] { sent[1] = pair_->Send(1, batch, kBatchFrames, kFrameGap); });
      sent[0] = pair_->Send(0, batch, kBatchFrames, kFrameGap);
      back.join();
      const load_test::Arrivals got[2] = {pair_->Receive(0, batch, sent[1], kArrivalWait),
                                          pair_->Receive(1, batch, sent[0], kArrivalWait)};
      const bool stood = changes[0] >= 0 && changes[0] == pair_->CarrierChanges(0) &&
                         changes[1] >= 0 && changes[1] == pair_->CarrierChanges(1);
      for (int to : {0, 1}) {
        const std::string what = "batch " + std::to_string(batch / 2) + " to adapter " +
                                 std::to_string(to) + ": ";
        if (got[to].damaged > 0) Fail(what + std::to_string(got[to].damaged) + " frames damaged");
        if (!stood) continue;
        // A chip whose receive FIFO is full drops what comes, as on the
        // wire; any other frame lost is lost by the driver or the host.
        const uint64_t full = host_->Chip(to).Stats().framesDropped - dropped[to];
        batchSent_ += sent[1 - to];
        batchArrived_ += got[to].intact;
        fifoDropped_ += static_cast<unsigned>(full);
        if (sent[1 - to] < kBatchFrames) {
          Fail(what + "the interface took " + std::to_string(sent[1 - to]) + " frames");
        }
        if (got[to].intact + full < sent[1 - to]) {
          Fail(what + std::to_string(got[to].intact) + " of " + std::to_string(sent[1 - to]) +
               " frames arrived, " + std::to_string(full) + " dropped by the chip");
        }
      }
      (stood ? batchesCounted_ : batchesNotCounted_)++;

      const int side = static_cast<int>(random() % 2);
      const bool replug = random() % 2 == 0;
      std::atomic<bool> done{false};
      std::thread racing[2];
      for (int from : {0, 1}) {
        racing[from] = std::thread([&, from] {
          racingSent_ += pair_->Send(from, batch + 1, kRacingFrames, kFrameGap, &done);
        });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 20));
      const bool changed = replug ? host_->Host().Replug(side, &error)
                                  : (host_->Host().Unplug(side, &error) &&
                                     host_->Host().Plug(side, &error));
      done = true;
      for (std::thread& thread : racing) thread.join();
      pair_->Drop(side);
      if (!changed) return Fail("adapter " + std::to_string(side) + ": " + error);
      ++pairChanges_;
      if (!testing::LinkExists(pair_->Link(side))) {
        return Fail(pair_->Link(side) + " did not come back with its adapter");
      }
      if (!pair_->Settle(side, kLinkWait, &error)) return Fail(error);
      if (!pair_->WaitCarrier(1 - side, kLinkWait)) {
        return Fail(pair_->Link(1 - side) + " lost its carrier for good");
      }
    }
  }

  // Runs the tools, the register readers, the hand and `traffic` for
  // kRunFor, then checks what every load run must show.
  void RunLoad(const std::function<void(uint32_t)>& traffic) {
    const uint32_t seed = Seed();
    std::printf("load seed %u (KD5510_LOAD_SEED=%u replays it)\n", seed, seed);
    std::seed_seq spread{seed};
    std::vector<uint32_t> seeds(kToolWorkers + kRegisterReaders + 2);
    spread.generate(seeds.begin(), seeds.end());

    const long rssStart = RssKiB();
    {
      Crew crew(stop_);
      size_t s = 0;
      for (unsigned i = 0; i < kToolWorkers; ++i) {
        const std::filesystem::path work = work_.File("tool" + std::to_string(i));
        std::filesystem::create_directory(work);
        crew.Add([this, seed = seeds[s++], work] { ToolWorker(seed, work); });
      }
      for (unsigned i = 0; i < kRegisterReaders; ++i) {
        crew.Add([this, seed = seeds[s++]] { RegisterReader(seed); });
      }
      crew.Add([&traffic, seed = seeds[s++]] { traffic(seed); });
      crew.Add([this, seed = seeds[s++]] { Hand(seed); });
      std::this_thread::sleep_for(kRunFor);
    }
    const long rssEnd = RssKiB();
    std::printf("%u tool runs, %u register reads, %u plug changes; RSS %ld KiB -> %ld KiB\n",
                toolRuns_.load(), reads_.load(), changes_.load(), rssStart, rssEnd);

    for (const std::string& failure : failures_) ADD_FAILURE() << failure;
    EXPECT_GT(toolRuns_.load(), 0u);
    EXPECT_GT(reads_.load(), 0u);
    EXPECT_GT(changes_.load(), 0u);
    if (kRssGrowthKiB > 0) {
      EXPECT_LT(rssEnd - rssStart, kRssGrowthKiB) << "memory grew under load";
    } else {
      std::printf("memory growth not checked under the thread sanitizer\n");
    }
  }

  // Every adapter halts and the driver leaves nothing; no socket stays.
  void ExpectNothingLeft() {
    EXPECT_TRUE(host_->Host().Stop());
    EXPECT_EQ(testing::EntryCount(host_->DeviceDir()), 0u);
  }

  // Declared before the host: its namespaces go after the host, which
  // takes the interfaces with it.
  std::unique_ptr<load_test::InterfacePair> pair_;
  std::unique_ptr<testing::ServedHost> host_;
  testing::TempDir work_;
  std::atomic<bool> stop_{false};
  std::atomic<unsigned> toolRuns_{0}, reads_{0}, frames_{0}, changes_{0};
  std::atomic<unsigned> batchSent_{0}, batchArrived_{0}, batchesCounted_{0}, batchesNotCounted_{0};
  std::atomic<unsigned> fifoDropped_{0}, racingSent_{0}, pairChanges_{0};
  std::mutex failures_mutex_;
  std::vector<std::string> failures_;
};

TEST_F(Load, SixteenAdaptersUnpluggedAndReplugged) {
  ASSERT_TRUE(Start());
  const sim::ChipStats before = host_->Chip(1).Stats();
  RunLoad([this](uint32_t seed) { InjectedTraffic(seed); });
  const sim::ChipStats after = host_->Chip(1).Stats();
  std::printf("%u frames put into chip 0, chip 1 took %llu\n", frames_.load(),
              static_cast<unsigned long long>(after.framesReceived - before.framesReceived));
  EXPECT_GT(after.framesReceived, before.framesReceived) << "no frame crossed the cable";
  ExpectNothingLeft();
}

TEST_F(Load, FramesTakeTheSendPathWhileThePairComesAndGoes) {
  if (std::string why = testing::NetnsUnavailable(); !why.empty()) {
    GTEST_SKIP() << why << ": the driver's send path is not exercised under load";
  }
  const std::string format = testing::UniqueName("ld") + "c%u";
  const std::string stem = format.substr(0, format.size() - 2);
  pair_ = std::make_unique<load_test::InterfacePair>(stem + "0", stem + "1");
  ASSERT_TRUE(pair_->Made());
  ASSERT_TRUE(Start(format));
  for (int side : {0, 1}) {
    std::string error;
    ASSERT_TRUE(pair_->Settle(side, kLinkWait, &error)) << error;
  }
  const sim::ChipStats before = host_->Chip(1).Stats();
  RunLoad([this](uint32_t seed) { InterfaceTraffic(seed); });
  const sim::ChipStats after = host_->Chip(1).Stats();
  std::printf("through the interfaces: %u batches counted, %u not (a carrier changed); "
              "%u of %u frames arrived, %u dropped by a full chip; %u frames racing %u changes "
              "of the pair; chip 1 took %llu frames\n",
              batchesCounted_.load(), batchesNotCounted_.load(), batchArrived_.load(),
              batchSent_.load(), fifoDropped_.load(), racingSent_.load(), pairChanges_.load(),
              static_cast<unsigned long long>(after.framesReceived - before.framesReceived));
  EXPECT_GT(batchesCounted_.load(), 0u) << "no batch crossed while both adapters stood";
  EXPECT_GT(batchArrived_.load(), 0u) << "no frame of a batch arrived";
  EXPECT_GT(pairChanges_.load(), 0u) << "the pair was never unplugged";
  EXPECT_GT(after.framesReceived, before.framesReceived) << "no frame crossed the cable";
  ExpectNothingLeft();
}

}  // namespace
}  // namespace kd5510
