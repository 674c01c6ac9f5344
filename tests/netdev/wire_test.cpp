// One adapter as a network interface, the far end of its cable a network
// interface too (--wire), with the host in the test's own process: hostile
// frames put on the wire raw, PAUSE frames from the wire, frames too long
// for the adapter, and the same transfer with checksum offload on and off.
// Each interface sits in a namespace of its own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/if_ether.h>
#include <sys/socket.h>
#include <unistd.h>

#include "host/driver_host.h"
#include "sim/checksum.h"
#include "tests/netdev/socket_transfer.h"
#include "tests/support/netns/test_namespace.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace netdev_test {
namespace {

using namespace std::chrono_literals;
using kd5510::host::DriverHost;
using kd5510::host::HostOptions;
using kd5510::host::TapCounters;
using kd5510::testing::ChildProcess;
using kd5510::testing::NetnsUnavailable;
using kd5510::testing::ProcessResult;
using kd5510::testing::SpawnOptions;
using kd5510::testing::TempDir;
using kd5510::testing::TestNamespace;
using kd5510::testing::UniqueName;

constexpr auto kLinkWait = 8s;
constexpr char kAdapterAddress[] = "169.254.88.1";
constexpr char kWireAddress[] = "169.254.88.2";

// The installation defaults of a registry key, with every checksum
// offload turned off.
constexpr char kOffloadOff[] =
    "[Parameters]\n"
    "TCPChecksumOffloadIPv4=0\n"
    "UDPChecksumOffloadIPv4=0\n"
    "TCPChecksumOffloadIPv6=0\n"
    "UDPChecksumOffloadIPv6=0\n"
    "IPChecksumOffloadIPv4=0\n"
    "ConnectionType=0\n"
    "FlowControl=3\n"
    "WakeOnMagicPacket=1\n"
    "WolLinkSpeed=0\n";

// The host with one adapter (interface in `adapter`) whose cable ends in
// the wire interface (in `wire`).
class WiredAdapter {
 public:
  explicit WiredAdapter(const char* registry = nullptr)
      : adapter_("nwa"), wire_("nww"), prefix_(UniqueName("nw")) {
    if (registry != nullptr) {
      std::filesystem::create_directories(state_.File("registry"));
      std::ofstream(state_.File("registry") / "chip00.ini") << registry;
    }
    HostOptions options;
    options.simulate = 1;
    options.binds.push_back(kd5510::host::DefaultBinding());
    options.netdev = true;
    options.netdevName = prefix_ + "%u";
    options.wires.push_back({0, prefix_ + "w"});
    std::string error;
    host_ = DriverHost::Start(options, state_.Path().string(), &error);
    EXPECT_NE(host_, nullptr) << error;
  }

  ~WiredAdapter() {
    if (host_ != nullptr) {
      EXPECT_TRUE(host_->Stop()) << "the driver left something behind";
    }
  }

  // Puts the adapter's interface into its namespace, addressed and up,
  // and waits for its carrier.
  bool SettleAdapter() {
    return adapter_.Adopt(AdapterLink()) &&
           adapter_.Ip({"addr", "add", std::string(kAdapterAddress) + "/16", "dev", AdapterLink()}) &&
           adapter_.Ip({"link", "set", AdapterLink(), "up"}) &&
           adapter_.WaitLinkAttribute(AdapterLink(), "carrier", "1", kLinkWait);
  }

  bool Up() {
    if (host_ == nullptr) return false;
    const std::string links[] = {AdapterLink(), WireLink()};
    const TestNamespace* spaces[] = {&adapter_, &wire_};
    const char* addresses[] = {kAdapterAddress, kWireAddress};
    for (int i = 0; i < 2; ++i) {
      if (!spaces[i]->Adopt(links[i]) ||
          !spaces[i]->Ip({"addr", "add", std::string(addresses[i]) + "/16", "dev", links[i]}) ||
          !spaces[i]->Ip({"link", "set", links[i], "up"})) {
        return false;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (!spaces[i]->WaitLinkAttribute(links[i], "carrier", "1", kLinkWait)) {
        ADD_FAILURE() << links[i] << " has no carrier";
        return false;
      }
    }
    return true;
  }

  std::string AdapterLink() const { return prefix_ + "0"; }
  std::string WireLink() const { return prefix_ + "w"; }
  const TestNamespace& AdapterNs() const { return adapter_; }
  const TestNamespace& WireNs() const { return wire_; }
  DriverHost& Host() { return *host_; }
  TapCounters Counters() { return host_->Interface(0)->Counters(); }

 private:
  // Declared before the host: the host goes first and takes its
  // interfaces with it.
  TempDir state_;
  TestNamespace adapter_;
  TestNamespace wire_;
  std::string prefix_;
  std::unique_ptr<DriverHost> host_;
};

class Wire : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::string why = NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
  }
};

std::vector<uint8_t> MacOf(const std::string& text) {
  std::vector<uint8_t> mac;
  for (size_t i = 0; i + 1 < text.size(); i += 3) {
    mac.push_back(static_cast<uint8_t>(std::stoul(text.substr(i, 2), nullptr, 16)));
  }
  return mac;
}

// A frame to `to` of `body` bytes in all, with its check sequence.
std::vector<uint8_t> WireFrame(const std::vector<uint8_t>& to, size_t body, bool breakFcs) {
  std::vector<uint8_t> frame(body, 0x5A);
  std::copy(to.begin(), to.end(), frame.begin());
  frame[6] = 0x02;  // a locally administered source
  frame[12] = 0x88;
  frame[13] = 0xB5;
  kd5510::sim::AppendFcs(frame);
  if (breakFcs) frame.back() ^= 0xFF;
  return frame;
}

TEST_F(Wire, HostileFramesAreCountedAndDroppedWhileTrafficGoesOn) {
  WiredAdapter bench;
  ASSERT_TRUE(bench.Up());
  const std::vector<uint8_t> adapter = MacOf(bench.AdapterNs().LinkAttribute(bench.AdapterLink(), "address"));
  ASSERT_EQ(adapter.size(), 6u);
  kd5510::sim::Kd5510Chip& chip = bench.Host().Bench().Chip(0);
  kd5510::host::WirePort& wire = *bench.Host().Bench().Wire(0);
  const uint64_t badBefore = chip.Stats().framesBad;

  ChildProcess ping;
  SpawnOptions output;
  TempDir files;
  output.out = files.File("ping.out");
  ASSERT_TRUE(ping.Start("/usr/sbin/ip",
                         {"netns", "exec", bench.WireNs().Name(), "ping", "-c", "60", "-i", "0.02",
                          "-W", "2", kAdapterAddress},
                         output));
  constexpr int kRounds = 10;
  for (int round = 0; round < kRounds; ++round) {
    wire.SendRaw(WireFrame(adapter, 40, false));     // a runt: 44 bytes with its FCS
    wire.SendRaw(WireFrame(adapter, 1530, false));   // a giant: 1534 bytes
    wire.SendRaw(WireFrame(adapter, 100, true));     // a broken check sequence
    std::this_thread::sleep_for(50ms);
  }
  // Records the chip never makes, straight into the driver's receive walk:
  // one longer than any frame, one flagged in error.
  std::vector<uint8_t> oversize(64, 0);
  oversize[0] = 0x40;  // L = 1600
  oversize[1] = 0x06;
  chip.QueueRawInTransfer(oversize);
  std::vector<uint8_t> flagged(128, 0);
  flagged[0] = 64;
  flagged[1] = 0x80;
  chip.QueueRawInTransfer(flagged);

  EXPECT_EQ(ping.Wait(60s), 0);
  const std::string summary = kd5510::testing::ReadBytes(files.File("ping.out"));
  EXPECT_NE(summary.find("60 packets transmitted, 60 received"), std::string::npos) << summary;
  EXPECT_EQ(chip.Stats().framesBad - badBefore, 3u * kRounds);
  EXPECT_EQ(chip.Stats().rawTransfersDelivered, 2u);
  EXPECT_EQ(bench.Counters().writeFailures, 0u);
}

// PAUSE frames that come in from the wire are the chip's: the adapter's
// interface sees the ordinary frame sent after them, and none of them.
TEST_F(Wire, PauseFramesFromTheWireNeverReachTheAdapterInterface) {
  WiredAdapter bench;
  ASSERT_TRUE(bench.Up());
  int packets = -1;
  ASSERT_TRUE(bench.AdapterNs().Within([&] {
    packets = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, htons(ETH_P_ALL));
    sockaddr_ll where{};
    where.sll_family = AF_PACKET;
    where.sll_protocol = htons(ETH_P_ALL);
    where.sll_ifindex = static_cast<int>(if_nametoindex(bench.AdapterLink().c_str()));
    if (packets >= 0 && bind(packets, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
      close(packets);
      packets = -1;
    }
  }));
  ASSERT_GE(packets, 0) << "no packet socket on the adapter's interface";
  const timeval wait{0, 200000};
  setsockopt(packets, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);

  kd5510::sim::Kd5510Chip& chip = bench.Host().Bench().Chip(0);
  kd5510::host::WirePort& wire = *bench.Host().Bench().Wire(0);
  const uint64_t takenBefore = chip.Stats().macControlFrames;
  constexpr int kPauses = 5;
  std::vector<uint8_t> pause = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x01, 0x02, 0, 0, 0, 0, 0x77, 0x88, 0x08, 0x00, 0x01, 0x00, 0x00};
  std::vector<uint8_t> marker(60, 0xA5);
  std::fill(marker.begin(), marker.begin() + 6, 0xFF);
  std::copy(pause.begin() + 6, pause.begin() + 12, marker.begin() + 6);
  marker[12] = 0x88;
  marker[13] = 0xB5;
  for (int i = 0; i < kPauses; ++i) ASSERT_TRUE(wire.Send(pause));  // padded, with its FCS, as a read frame is
  ASSERT_TRUE(wire.Send(marker));

  int controlFrames = 0;
  bool markerSeen = false;
  uint8_t frame[2048];
  for (int reads = 0; reads < 200 && !markerSeen; ++reads) {
    const ssize_t got = recv(packets, frame, sizeof frame, 0);
    if (got < 14) continue;
    const unsigned type = frame[12] << 8 | frame[13];
    if (type == 0x8808) ++controlFrames;
    markerSeen = type == 0x88B5 && frame[14] == 0xA5;
  }
  close(packets);
  EXPECT_TRUE(markerSeen) << "the ordinary frame after them arrives";
  EXPECT_EQ(controlFrames, 0);
  EXPECT_EQ(chip.Stats().macControlFrames - takenBefore, static_cast<uint64_t>(kPauses));
}

TEST_F(Wire, FramesTooLongForTheAdapterAreCountedAndDropped) {
  WiredAdapter bench;
  ASSERT_TRUE(bench.Up());
  ASSERT_TRUE(bench.AdapterNs().Ip({"link", "set", bench.AdapterLink(), "mtu", "4000"}));
  const uint64_t before = bench.Counters().framesTooLong;
  const ProcessResult big =
      bench.AdapterNs().Run({"ping", "-c", "2", "-i", "0.2", "-W", "1", "-s", "3000", kWireAddress});
  EXPECT_NE(big.code, 0) << big.out;
  EXPECT_GE(bench.Counters().framesTooLong - before, 2u);
  const ProcessResult fits =
      bench.AdapterNs().Run({"ping", "-c", "2", "-i", "0.2", "-W", "2", "-s", "1000", kWireAddress});
  EXPECT_EQ(fits.code, 0) << fits.out;
}

TEST_F(Wire, TheSameTransferCarriesTheSameBytesWithOffloadOnAndOff) {
  constexpr uint64_t kBytes = 6u << 20;
  constexpr uint32_t kSeed = 5510;
  constexpr unsigned kDatagrams = 200;
  const uint64_t expected = StreamHash(kBytes, kSeed);
  for (bool offload : {true, false}) {
    SCOPED_TRACE(offload ? "offload on" : "offload off");
    WiredAdapter bench(offload ? nullptr : kOffloadOff);
    ASSERT_TRUE(bench.Up());
    // Out of the adapter (the kernel leaves checksums to it), and in.
    const StreamOutcome out =
        SendStream(bench.AdapterNs(), bench.WireNs(), kWireAddress, kBytes, kSeed);
    EXPECT_EQ(out.bytes, kBytes);
    EXPECT_EQ(out.hash, expected);
    const StreamOutcome in =
        SendStream(bench.WireNs(), bench.AdapterNs(), kAdapterAddress, kBytes, kSeed);
    EXPECT_EQ(in.bytes, kBytes);
    EXPECT_EQ(in.hash, expected);
    const std::string wireLocal = bench.WireNs().WaitLinkLocalAddress(bench.WireLink(), kLinkWait);
    ASSERT_FALSE(wireLocal.empty());
    ASSERT_FALSE(bench.AdapterNs().WaitLinkLocalAddress(bench.AdapterLink(), kLinkWait).empty());
    EXPECT_EQ(SendDatagrams(bench.AdapterNs(), bench.AdapterLink(), bench.WireNs(), wireLocal,
                            kDatagrams),
              kDatagrams);
    const TapCounters counters = bench.Counters();
    if (offload) {
      EXPECT_GT(counters.checksumsByAdapter, 0u);
    } else {
      EXPECT_EQ(counters.checksumsByAdapter + counters.checksumsHere, 0u);
    }
  }
}

TEST_F(Wire, UnplugAndReplugRacingTrafficLeaveNothingBehind) {
  WiredAdapter bench;
  ASSERT_TRUE(bench.Up());
  ChildProcess flood;
  ASSERT_TRUE(flood.Start("/usr/sbin/ip",
                          {"netns", "exec", bench.WireNs().Name(), "ping", "-q", "-c", "1500", "-i",
                           "0.002", "-W", "1", kAdapterAddress},
                          SpawnOptions{}));
  ChildProcess outgoing;
  ASSERT_TRUE(outgoing.Start("/usr/sbin/ip",
                             {"netns", "exec", bench.AdapterNs().Name(), "ping", "-q", "-c", "1500",
                              "-i", "0.002", "-W", "1", kWireAddress},
                             SpawnOptions{}));
  std::string error;
  for (int round = 0; round < 2; ++round) {
    std::this_thread::sleep_for(200ms);
    // Halt while frames go both ways: the interface goes with the adapter.
    ASSERT_TRUE(bench.Host().Unplug(0, &error)) << error;
    EXPECT_FALSE(bench.Host().Interface(0)->Bound());
    EXPECT_NE(bench.AdapterNs().Run({"ip", "link", "show", "dev", bench.AdapterLink()}).code, 0);
    ASSERT_TRUE(bench.Host().Plug(0, &error)) << error;
    ASSERT_TRUE(kd5510::testing::LinkExists(bench.AdapterLink())) << round;
    ASSERT_TRUE(bench.SettleAdapter()) << round;
  }
  flood.Wait(60s);
  outgoing.Wait(60s);
  const ProcessResult after =
      bench.WireNs().Run({"ping", "-c", "2", "-i", "0.2", "-W", "2", kAdapterAddress});
  EXPECT_EQ(after.code, 0) << after.out;
  // The bench's destructor stops the host: Stop() is true only when the
  // driver and the bindings left nothing in the ledger.
}

}  // namespace
}  // namespace netdev_test
