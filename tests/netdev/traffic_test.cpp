// Real traffic through two cabled adapters of kd5510d: each interface in a
// namespace of its own, ping over IPv4 and IPv6, iperf3 both ways, a
// stream checked byte for byte both ways, a capture on one side, the link pulled and put back
// through ctl, and one adapter unplugged and replugged under traffic. One
// host serves the whole suite; each test leaves the pair as it found it.
// At the end the host stops cleanly and takes its interfaces with it.
#include <gtest/gtest.h>
#include <signal.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "tests/netdev/cabled_pair.h"
#include "tests/netdev/socket_transfer.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/process/tshark.h"

namespace netdev_test {
namespace {

using kd5510::testing::ChildProcess;
using kd5510::testing::LinkExists;
using kd5510::testing::NetnsUnavailable;
using kd5510::testing::ProcessResult;
using kd5510::testing::SpawnOptions;
using kd5510::testing::TempDir;

constexpr char kIp[] = "/usr/sbin/ip";
// iperf3's receiver stops counting when the test ends: what is still in
// flight then (socket buffers and the way between) is never counted.
constexpr uint64_t kInFlight = 8ull << 20;

// The pair is static, built once for the suite and shared by its tests. It stays null where
// namespaces are unavailable, and SetUp then skips each test before its body can call Pair().
class Traffic : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!NetnsUnavailable().empty()) return;
    pair_ = new CabledPair();
    // The result is kept rather than checked here, so that SetUp fails every test with a clear
    // message if the pair didn't start.
    started_ = pair_->Start();
  }

  static void TearDownTestSuite() {
    if (pair_ == nullptr) return;
    // The names are copied because the last check needs them after the pair is deleted.
    const std::string links[] = {pair_->At(0).link, pair_->At(1).link};
    const int code = pair_->Host().Stop();
    // Read after Stop, so that it holds what the host logs while stopping, and before the delete
    // that takes the host away.
    const std::string log = pair_->Host().Log();
    EXPECT_EQ(code, 0) << log;
    EXPECT_NE(log.find("pool ledger: empty"), std::string::npos) << log;
    delete pair_;
    pair_ = nullptr;
    for (const std::string& link : links) EXPECT_FALSE(LinkExists(link)) << link;
  }

  void SetUp() override {
    // This has to come first: started_ is also false when namespaces are unavailable, and that
    // should skip the test, not fail it.
    if (std::string why = NetnsUnavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(started_) << "the cabled pair did not come up";
  }

  CabledPair& Pair() { return *pair_; }

  static CabledPair* pair_;
  static bool started_;
};

CabledPair* Traffic::pair_ = nullptr;
bool Traffic::started_ = false;

TEST_F(Traffic, PingCrossesOverIpv4AndIpv6LinkLocal) {
  EXPECT_TRUE(Pair().Ping(0, Pair().At(1).address));
  EXPECT_TRUE(Pair().Ping(1, Pair().At(0).address));
  // Both sides need their link-local address before the ping: side 1 as the target, side 0 as the
  // source of the request.
  const std::string peer = Pair().Ns(1).WaitLinkLocalAddress(Pair().At(1).link, kLinkWait);
  ASSERT_FALSE(Pair().Ns(0).WaitLinkLocalAddress(Pair().At(0).link, kLinkWait).empty());
  ASSERT_FALSE(peer.empty());
  // The zone after the percent sign is the sender's own interface, so it is side 0's link although
  // the address is side 1's.
  EXPECT_TRUE(Pair().Ping(0, peer + "%" + Pair().At(0).link));
}

struct IperfCount {
  uint64_t sent = 0;
  uint64_t received = 0;
};

// iperf3 from `client` to the server on the other side (`reverse`: the
// server sends) for two seconds.
IperfCount RunIperf(CabledPair& pair, int client, bool reverse) {
  const int server = 1 - client;
  TempDir files;
  ChildProcess listener;
  SpawnOptions options;
  options.out = files.File("server.out");
  options.err = files.File("server.err");
  // With -1 the server exits after one test, which lets the Wait below finish. --forceflush sends
  // its output to the file at once; the loop that looks for the listening line depends on that.
  EXPECT_TRUE(listener.Start(kIp,
                             {"netns", "exec", pair.Ns(server).Name(), "iperf3", "-s", "-1",
                              "--forceflush", "-B", pair.At(server).address},
                             options));
  // The server takes a moment to listen, longer on a busy machine.
  bool listening = false;
  // At most 600 sleeps of 50 ms, about 30 seconds.
  for (int wait = 0; wait < 600 && !listening; ++wait) {
    listening = kd5510::testing::ReadBytes(files.File("server.out")).find("Server listening") !=
                std::string::npos;
    if (!listening) std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(listening) << kd5510::testing::ReadBytes(files.File("server.err"));
  std::vector<std::string> command{"iperf3", "-c", pair.At(server).address, "-t", "2", "-J"};
  if (reverse) command.push_back("-R");
  ProcessResult result;
  // Only a refused connection is tried again, up to 20 times. Any other error ends the loop and is
  // reported by the check below. The text is sought in the standard output because -J puts errors
  // into the JSON there.
  for (int attempt = 0; attempt < 20; ++attempt) {
    result = pair.Ns(client).Run(command);
    if (result.code == 0 || result.out.find("unable to connect") == std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(result.code, 0) << result.out << result.err;
  listener.Wait(30s);
  IperfCount count;
  // Parsing without exceptions gives a discarded value for bad text. That and the two contains
  // calls guard the lookups further down, which need both fields to exist.
  const auto json = nlohmann::json::parse(result.out, nullptr, false);
  const nlohmann::json::json_pointer sent("/end/sum_sent/bytes");
  const nlohmann::json::json_pointer received("/end/sum_received/bytes");
  if (json.is_discarded() || !json.contains(sent) || !json.contains(received)) {
    ADD_FAILURE() << "iperf3 gave no result: " << result.out << result.err << "\nserver: "
                  << kd5510::testing::ReadBytes(files.File("server.err"))
                  << kd5510::testing::ReadBytes(files.File("server.out"));
    return count;
  }
  count.sent = json[sent].get<uint64_t>();
  count.received = json[received].get<uint64_t>();
  return count;
}

TEST_F(Traffic, Iperf3TcpRunsBothWays) {
  for (bool reverse : {false, true}) {
    const IperfCount count = RunIperf(Pair(), 0, reverse);
    // More than kInFlight must be sent for the last check to mean anything: with 8 MiB or less, it
    // would pass even if nothing had arrived. With 100 MiB sent, between 92 and 100 MiB must be
    // received.
    EXPECT_GT(count.sent, kInFlight) << (reverse ? "1 to 0" : "0 to 1");
    EXPECT_LE(count.received, count.sent) << (reverse ? "1 to 0" : "0 to 1");
    EXPECT_GE(count.received + kInFlight, count.sent) << (reverse ? "1 to 0" : "0 to 1");
  }
}

TEST_F(Traffic, AStreamArrivesByteForByteBothWays) {
  constexpr uint64_t kBytes = 8u << 20;
  // One hash serves both directions because both send the same seed and length.
  const uint64_t expected = StreamHash(kBytes, 17);
  for (int from = 0; from < 2; ++from) {
    const StreamOutcome outcome =
        SendStream(Pair().Ns(from), Pair().Ns(1 - from), Pair().At(1 - from).address, kBytes, 17);
    EXPECT_EQ(outcome.bytes, kBytes) << from;
    EXPECT_EQ(outcome.hash, expected) << from;
  }
}

TEST_F(Traffic, CaptureOnOneSideSeesTheOtherAdaptersAddress) {
  if (!kd5510::testing::HaveTshark()) GTEST_SKIP() << "needs tshark";
  TempDir files;
  const std::string capture = files.File("b.pcapng").string();
  ChildProcess tshark;
  SpawnOptions options;
  options.err = files.File("tshark.err");
  // The capture ends at the fourth ICMP frame, or after 20 seconds if fewer come, so tshark exits
  // without being told to.
  ASSERT_TRUE(tshark.Start(kIp,
                           {"netns", "exec", Pair().Ns(1).Name(), "tshark", "-n", "-i",
                            Pair().At(1).link, "-a", "duration:20", "-c", "4", "-f", "icmp",
                            "-w", capture},
                           options));
  // The ping must wait until tshark says it is capturing, or its frames could pass unseen.
  bool capturing = false;
  for (int i = 0; i < 600 && !capturing; ++i) {
    capturing = kd5510::testing::ReadBytes(files.File("tshark.err")).find("Capturing on") !=
                std::string::npos;
    if (!capturing) std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(capturing) << kd5510::testing::ReadBytes(files.File("tshark.err"));
  // A capture asks for every frame: the driver hears of it as the filter.
  const auto seen = std::chrono::steady_clock::now() + 5s;
  const std::string promiscuous = Pair().At(1).link + ": packet filter 0x2B, promiscuous";
  while (Pair().Host().Log().find(promiscuous) == std::string::npos &&
         std::chrono::steady_clock::now() < seen) {
    std::this_thread::sleep_for(50ms);
  }
  // Looked up again because the loop may have ended by its deadline instead of by finding the
  // line.
  EXPECT_NE(Pair().Host().Log().find(promiscuous), std::string::npos) << Pair().Host().Log();
  EXPECT_TRUE(Pair().Ping(0, Pair().At(1).address, 2));
  // The file is read only once tshark has exited and finished writing it.
  EXPECT_EQ(tshark.Wait(30s), 0);
  const std::string listing = kd5510::testing::TsharkListing(capture);
  // The address in brackets directly before Dst is the frame's source, so this finds an echo
  // request that came from side 0, not a reply sent to it.
  EXPECT_TRUE(kd5510::testing::ListingHasFrameWith(
      listing, {("(" + Pair().At(0).mac + "), Dst: ").c_str(), "Echo (ping) request"}))
      << listing;
}

// Only chip 0's link is switched, yet both interfaces must lose carrier, since the two share one
// cable. The link is put up again at the end because later tests use the same pair.
TEST_F(Traffic, CtlLinkDownAndUpTurnCarrierOffAndOn) {
  ASSERT_TRUE(Pair().Host().Ctl({"link", "0", "down"}));
  for (int side = 0; side < 2; ++side) {
    EXPECT_TRUE(Pair().Ns(side).WaitLinkAttribute(Pair().At(side).link, "carrier", "0", kLinkWait))
        << side;
  }
  const ProcessResult state =
      Pair().Ns(0).Run({"ip", "-br", "link", "show", "dev", Pair().At(0).link});
  // ip prints NO-CARRIER for an interface that is still set up but has no link, so this also shows
  // that the interface wasn't taken down.
  EXPECT_NE(state.out.find("NO-CARRIER"), std::string::npos) << state.out;
  ASSERT_TRUE(Pair().Host().Ctl({"link", "0", "up"}));
  for (int side = 0; side < 2; ++side) {
    EXPECT_TRUE(Pair().Ns(side).WaitLinkAttribute(Pair().At(side).link, "carrier", "1", kLinkWait))
        << side;
  }
  EXPECT_TRUE(Pair().Ping(0, Pair().At(1).address, 2));
}

TEST_F(Traffic, UnplugAndReplugUnderTrafficBringTheInterfaceBack) {
  TempDir files;
  ChildProcess flood;
  // 400 pings 5 ms apart last about two seconds, which spans the 300 ms before the unplug and the
  // 300 ms after it. The exit code isn't checked, because pings sent while side 1 is away are
  // lost.
  ASSERT_TRUE(flood.Start(kIp,
                          {"netns", "exec", Pair().Ns(0).Name(), "ping", "-q", "-c", "400", "-i",
                           "0.005", "-W", "1", Pair().At(1).address},
                          SpawnOptions{}));
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(Pair().Host().Ctl({"unplug", "1"}));
  // The interface went with its adapter, out of the namespace it was in.
  EXPECT_EQ(Pair().Ns(1).Run({"ip", "link", "show", "dev", Pair().At(1).link}).code, 1);
  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(Pair().Host().Ctl({"plug", "1"}));
  EXPECT_TRUE(LinkExists(Pair().At(1).link)) << Pair().Host().Log();
  flood.Wait(60s);
  // The interface that comes back lacks the setup of the one that went, so side 1 must be settled
  // before the pings and for the tests that follow.
  ASSERT_TRUE(Pair().Settle(1));
  EXPECT_TRUE(Pair().Ping(0, Pair().At(1).address, 2));
  EXPECT_TRUE(Pair().Ping(1, Pair().At(0).address, 2));
}

TEST_F(Traffic, ListShowsEachAdapterWithItsInterface) {
  const ProcessResult list = Pair().Host().RunCtl({"list"});
  ASSERT_EQ(list.code, 0) << list.err;
  std::vector<std::string> lines;
  for (size_t at = 0; at < list.out.size();) {
    const size_t end = list.out.find('\n', at);
    lines.push_back(list.out.substr(at, end - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 2u) << list.out;
  for (int side = 0; side < 2; ++side) {
    const std::string& line = lines[side];
    // rfind from position 0 tests for a prefix. The space after the number keeps chip 1 from
    // matching chip 10.
    EXPECT_EQ(line.rfind("chip " + std::to_string(side) + " ", 0), 0u) << line;
    EXPECT_NE(line.find("KDUSBNET0"), std::string::npos) << line;
    EXPECT_NE(line.find(" 6A5D:5510 "), std::string::npos) << line;
    EXPECT_NE(line.find(" " + Pair().At(side).mac + " "), std::string::npos) << line;
    EXPECT_NE(line.find(" link up "), std::string::npos) << line;
    // The interface name must be the last thing on the line, so the end of the line is compared
    // with it.
    EXPECT_EQ(line.substr(line.size() - Pair().At(side).link.size()), Pair().At(side).link) << line;
  }
}

TEST_F(Traffic, QueryDataHandsTheTaskOffloadHeaderIn) {
  // Version 1, size 28, IEEE 802.3 encapsulation: the driver answers with
  // one checksum task after the header.
  const std::string header = "01000000" "1C000000" "00000000" "00000000" "02000000" "00000000" "00000000";
  // The header is seven little-endian words, 28 bytes, which is the 1C in its second word. It goes
  // in through the same 64-byte buffer that the answer comes back in.
  const ProcessResult query =
      Pair().Host().RunCtl({"query", "0", "0xFC010201", "--data", header, "--length", "64"});
  ASSERT_EQ(query.code, 0) << query.err;
  EXPECT_EQ(query.out.rfind("status=0x00000000 written=64 needed=0\n", 0), 0u) << query.out;
  // OffsetFirstTask 28, and the transmit words of the installed defaults.
  EXPECT_NE(query.out.find("01 00 00 00 1C 00 00 00 00 00 00 00 1C 00 00 00"), std::string::npos)
      << query.out;
  // The same query without the header is refused by the driver, which shows that the first answer
  // depended on the bytes handed in.
  const ProcessResult without = Pair().Host().RunCtl({"query", "0", "0xFC010201", "--length", "64"});
  EXPECT_EQ(without.code, 1);
  EXPECT_NE(without.err.find("NDIS_STATUS_NOT_SUPPORTED"), std::string::npos) << without.err;
  // The 28 bytes of header can't fit a buffer of 8. ctl reports this with code 2, apart from the 1
  // it gives for the driver's refusal.
  const ProcessResult tooLong =
      Pair().Host().RunCtl({"query", "0", "0xFC010201", "--data", header, "--length", "8"});
  EXPECT_EQ(tooLong.code, 2);
  EXPECT_NE(tooLong.err.find("--data holds 28 bytes, more than the buffer of 8"), std::string::npos)
      << tooLong.err;
}

}  // namespace
}  // namespace netdev_test
