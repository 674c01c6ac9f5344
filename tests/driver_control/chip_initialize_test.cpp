// The chip initialisation: its writes byte for byte on the chip model, the
// writes whose failure ends it and those whose failure does not, and the
// offload state it derives.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/chip_access.h"
#include "driver/control/checksum_offload.h"
#include "driver/control/chip_initialize.h"
#include "driver/miniport/miniport.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/registry_file.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace {

using driver_test::ChipBench;
using driver_test::MiniportBench;
using kd5510::ndis::MiniportAdapter;
namespace kernel = kd5510::kernel;

// Runs InitializeChip against a chip model that logs control requests, then compares the log with
// a list written out by hand, 21 writes long when nothing ends it early. Stall rules make chosen
// writes fail, which separates the failures that end the sequence from those it carries on after.
// The fixture starts the adapter first and switches the log on afterwards, so a test sees the
// writes of its own call. The checksum offload tests need no chip: they call
// ApplyChecksumOffloadSettings on a bare context.
struct Write {
  uint8_t request;
  uint16_t value;
  uint16_t index;
  std::vector<uint8_t> data;
};

// Builds a four-byte register write; the register number travels as the request's value and the
// index marks it as a write.
Write Register(uint16_t reg, std::vector<uint8_t> data) {
  return {kd5510::REQ_REGISTER, reg, kd5510::REGISTER_INDEX_WRITE, std::move(data)};
}

// The sequence for CurrentAddress 00-0C-0E-07-1B-21, written out as bytes.
std::vector<Write> ExpectedWrites(std::vector<uint8_t> advertisement, std::vector<uint8_t> wake) {
  // Positions matter to the stall tests: five plain register writes, eleven PHY setup writes, the
  // advertisement at index 16, three more PHY writes and the wake setting at index 20. Adding or
  // moving an entry means changing the skip counts and log indexes there.
  return {
      Register(0xC2F0, {0x00, 0x0C, 0x0E, 0x07}),
      Register(0xC2F4, {0x1B, 0x21, 0x00, 0x00}),
      Register(0xC010, {0x0E, 0x48, 0x02, 0x00}),
      Register(0xE81C, {0x10, 0x00, 0xCF, 0x1D}),
      Register(0xE810, {0x00, 0x00, 0x00, 0x0C}),
      Register(0xDE00, {0x10, 0x83, 0x18, 0x80}),
      Register(0xDE00, {0x04, 0x00, 0x1F, 0x80}),
      Register(0xDE00, {0x1F, 0xF3, 0x10, 0x80}),
      Register(0xDE00, {0x30, 0x76, 0x19, 0x80}),
      Register(0xDE00, {0x66, 0x15, 0x1A, 0x80}),
      Register(0xDE00, {0x00, 0x00, 0x1F, 0x80}),
      Register(0xDE00, {0x07, 0x00, 0x0D, 0x80}),
      Register(0xDE00, {0x3C, 0x00, 0x0E, 0x80}),
      Register(0xDE00, {0x07, 0x40, 0x0D, 0x80}),
      Register(0xDE00, {0x02, 0x00, 0x0E, 0x80}),
      Register(0xDE00, {0x00, 0x00, 0x0D, 0x80}),
      Register(0xDE00, std::move(advertisement)),
      Register(0xDE00, {0x00, 0x00, 0x09, 0x80}),
      Register(0xDE00, {0x00, 0x00, 0x1F, 0x80}),
      Register(0xDE00, {0x00, 0x92, 0x00, 0x80}),
      {kd5510::REQ_VENDOR_WRITE, 0x0248, 0x4000, std::move(wake)},
  };
}

void ExpectWrites(const std::vector<kd5510::sim::ControlRecord>& log, const std::vector<Write>& expected) {
  // The assertion leaves this helper on a wrong count, so the loop cannot index past the end of
  // the log; the calling test itself goes on.
  ASSERT_EQ(log.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "write " << i + 1);
    EXPECT_EQ(log[i].setup.bmRequestType, 0x40);
    EXPECT_EQ(log[i].setup.bRequest, expected[i].request);
    EXPECT_EQ(log[i].setup.wValue, expected[i].value);
    EXPECT_EQ(log[i].setup.wIndex, expected[i].index);
    EXPECT_EQ(log[i].setup.wLength, 4);
    EXPECT_EQ(log[i].data, expected[i].data);
  }
}

class ChipInitializeTest : public ::testing::Test {
 protected:
  // The chip's control log without the link poll's reads of
  // REG_LINK_STATUS, which fall wherever the poll's schedule puts them.
  std::vector<kd5510::sim::ControlRecord> TakeLogWithoutLinkPoll() {
    std::vector<kd5510::sim::ControlRecord> log;
    for (kd5510::sim::ControlRecord& r : bench_.Chip().TakeControlLog()) {
      // All three fields have to match, so a write to the same register would stay in the log and
      // be noticed.
      const bool linkPoll = r.setup.bRequest == kd5510::REQ_REGISTER &&
                            r.setup.wValue == kd5510::REG_LINK_STATUS &&
                            r.setup.wIndex == kd5510::REGISTER_INDEX_READ;
      if (!linkPoll) log.push_back(std::move(r));
    }
    return log;
  }

  void SetUp() override {
    ASSERT_EQ(kd5510::ndis::EnsureRegistryKey(driver_.RegistryFile(0), DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);
    // The address is fixed before the adapter is added so that CurrentAddress matches the bytes in
    // ExpectedWrites.
    ASSERT_EQ(kd5510::ndis::UpdateRegistryValue(driver_.RegistryFile(0), "NetworkAddress",
                                                "000C0E071B21"),
              NDIS_STATUS_SUCCESS);
    ASSERT_EQ(driver_.Add(bench_.Lower(), 0, &adapter_), NDIS_STATUS_SUCCESS);
    context_ = MiniportBench::Context(adapter_);
    bench_.Chip().SetControlLog(true);
  }
  void TearDown() override {
    // The rules go first, so that halting the adapter does not run into stalls a test has set up.
    bench_.Chip().ClearStallRules();
    driver_.Host().HaltAdapter(adapter_);
  }

  // Members are destroyed in reverse order, so the guard, declared first, outlives the bench and
  // the driver, and the driver goes before the chip it was attached to.
  kernel::testing::VerifierGuard guard_;
  ChipBench bench_;
  MiniportBench driver_;
  MiniportAdapter* adapter_ = nullptr;
  PADAPTER_CONTEXT context_ = nullptr;
};

struct SequenceCase {
  ULONG connectionType;
  ULONG wakeOnMagicPacket;
  std::vector<uint8_t> advertisement;
  std::vector<uint8_t> wake;
};

TEST_F(ChipInitializeTest, WritesTheListInOrderByteForByte) {
  // ConnectionType 1, 2 and 3 each have an advertisement of their own, while 0, 4 and 16 share
  // one. For the wake setting any nonzero value counts as on: 1 and 7 both write 0x04.
  const SequenceCase cases[] = {
      {1, 0, {0x21, 0x0C, 0x04, 0x80}, {0x00, 0x00, 0x00, 0x00}},
      {2, 1, {0x61, 0x0C, 0x04, 0x80}, {0x04, 0x00, 0x00, 0x00}},
      {3, 7, {0xE1, 0x0C, 0x04, 0x80}, {0x04, 0x00, 0x00, 0x00}},
      {0, 0, {0xE1, 0x0D, 0x04, 0x80}, {0x00, 0x00, 0x00, 0x00}},
      {4, 0, {0xE1, 0x0D, 0x04, 0x80}, {0x00, 0x00, 0x00, 0x00}},
      {16, 0, {0xE1, 0x0D, 0x04, 0x80}, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const SequenceCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "ConnectionType " << c.connectionType
                                    << ", WakeOnMagicPacket " << c.wakeOnMagicPacket);
    context_->ConnectionType = c.connectionType;
    context_->WakeOnMagicPacket = c.wakeOnMagicPacket;
    // Throws away what was logged since the last case, so the exact count covers this call alone.
    bench_.Chip().TakeControlLog();
    EXPECT_EQ(InitializeChip(context_, ChipInitializeCaller::Initialize), STATUS_SUCCESS);
    ExpectWrites(TakeLogWithoutLinkPoll(), ExpectedWrites(c.advertisement, c.wake));
    EXPECT_EQ(bench_.Chip().WakeOnMagic(), c.wakeOnMagicPacket != 0 ? 4u : 0u);
  }
}

TEST_F(ChipInitializeTest, AStallAtTheThirdPhyWriteEndsTheSequenceAfterSevenWrites) {
  kd5510::sim::StallRule rule = kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_PHY_ACCESS);
  rule.skip = 2;  // the first two PHY writes pass
  bench_.Chip().AddStallRule(rule);
  // Start-up may have set these already and the offload step only adds bits, so they are cleared
  // to make a later change visible.
  context_->OffloadMask = 0;
  context_->ChecksumCapabilities = {};

  EXPECT_EQ(InitializeChip(context_, ChipInitializeCaller::Initialize), STATUS_UNSUCCESSFUL);

  const std::vector<kd5510::sim::ControlRecord> log = TakeLogWithoutLinkPoll();
  // Five register writes and two PHY writes pass, which makes seven; the stalled eighth is logged
  // too and nothing follows it.
  ASSERT_EQ(log.size(), 8u);
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(log[i].result.status, kd5510::usb_device::UsbStatus::Done) << i;
  EXPECT_EQ(log[7].result.status, kd5510::usb_device::UsbStatus::Stall);
  EXPECT_EQ(log[6].data, (std::vector<uint8_t>{0x04, 0x00, 0x1F, 0x80})) << "the page 4 select went through";
  EXPECT_EQ(log[7].setup.wValue, kd5510::REG_PHY_ACCESS);
  EXPECT_EQ(context_->OffloadMask, 0u) << "the offload step must not run";
}

TEST_F(ChipInitializeTest, FailedAdvertisementAndWakeWritesDoNotStopIt) {
  kd5510::sim::StallRule advertisement = kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_PHY_ACCESS);
  advertisement.skip = 11;  // the setup's 11 PHY writes pass; the advertisement stalls
  // One stall only, so the PHY writes after the advertisement go through and show that the
  // sequence carried on.
  advertisement.count = 1;
  bench_.Chip().AddStallRule(advertisement);
  bench_.Chip().AddStallRule(kd5510::sim::StallMatching(kd5510::REQ_VENDOR_WRITE, 0x0248));

  EXPECT_EQ(InitializeChip(context_, ChipInitializeCaller::Initialize), STATUS_SUCCESS);

  const std::vector<kd5510::sim::ControlRecord> log = TakeLogWithoutLinkPoll();
  ASSERT_EQ(log.size(), 21u);
  EXPECT_EQ(log[16].result.status, kd5510::usb_device::UsbStatus::Stall);
  EXPECT_EQ(log[17].data, (std::vector<uint8_t>{0x00, 0x00, 0x09, 0x80}));
  // Even the last write may fail: it stalls here and the call has still returned STATUS_SUCCESS.
  EXPECT_EQ(log[20].result.status, kd5510::usb_device::UsbStatus::Stall);
}

struct OffloadCase {
  // A pointer to a member, so one table can name a different setting in each row.
  ULONG ADAPTER_CONTEXT::*setting;
  ULONG value;
  ULONG mask;
  NDIS_TASK_TCP_IP_CHECKSUM capabilities;  // V4Transmit, V4Receive, V6Transmit, V6Receive
};

TEST(ChecksumOffloadTest, EachSettingEnablesItsDirections) {
  // In a setting's value, 1 turns on transmit, 2 receive and 3 both. The mask keeps two bits for
  // each setting: UDP over IPv4 at 1 gives 0x004, TCP over IPv6 at 2 gives 0x080, and UDP over
  // IPv6 at 3 gives 0x300.
  const OffloadCase cases[] = {
      {&ADAPTER_CONTEXT::IPChecksumOffloadIPv4, 3, 0x030, {0x10, 0x10, 0, 0}},
      {&ADAPTER_CONTEXT::TCPChecksumOffloadIPv4, 3, 0x003, {0x04, 0x04, 0, 0}},
      {&ADAPTER_CONTEXT::UDPChecksumOffloadIPv4, 1, 0x004, {0x08, 0, 0, 0}},
      {&ADAPTER_CONTEXT::TCPChecksumOffloadIPv6, 2, 0x080, {0, 0, 0, 0x04}},
      {&ADAPTER_CONTEXT::UDPChecksumOffloadIPv6, 3, 0x300, {0, 0, 0x08, 0x08}},
      {&ADAPTER_CONTEXT::TCPChecksumOffloadIPv4, 0, 0x000, {0, 0, 0, 0}},
  };
  for (const OffloadCase& c : cases) {
    // A zeroed context for each row, since bits left from the row before would not be cleared.
    ADAPTER_CONTEXT adapter{};
    adapter.*c.setting = c.value;
    ApplyChecksumOffloadSettings(&adapter);
    EXPECT_EQ(adapter.OffloadMask, c.mask);
    EXPECT_EQ(adapter.ChecksumCapabilities.V4Transmit, c.capabilities.V4Transmit);
    EXPECT_EQ(adapter.ChecksumCapabilities.V4Receive, c.capabilities.V4Receive);
    EXPECT_EQ(adapter.ChecksumCapabilities.V6Transmit, c.capabilities.V6Transmit);
    EXPECT_EQ(adapter.ChecksumCapabilities.V6Receive, c.capabilities.V6Receive);
  }
}

TEST(ChecksumOffloadTest, SetsBitsAndNeverClearsThem) {
  ADAPTER_CONTEXT adapter{};
  adapter.TCPChecksumOffloadIPv4 = 3;
  adapter.OffloadMask = 0x200;  // left by an earlier pass
  adapter.ChecksumCapabilities.V6Receive = 0x08;
  ApplyChecksumOffloadSettings(&adapter);
  // 0x200 from before joined with 0x003 from the TCP setting. The UDP over IPv6 setting is 0 here,
  // yet its old bits stay, so turning a setting off does not by itself take its offload away.
  EXPECT_EQ(adapter.OffloadMask, 0x203u);
  EXPECT_EQ(adapter.ChecksumCapabilities.V6Receive, 0x08u);
  EXPECT_EQ(adapter.ChecksumCapabilities.V4Transmit, 0x04u);
}

}  // namespace
