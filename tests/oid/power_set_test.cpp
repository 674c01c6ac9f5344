// OID_PNP_SET_POWER on the chip model: the sleeping PHY setup on the way
// out of D0, nothing for a set to the current state, the chip
// initialisation again on the way back, the bounded PHY wait, and failures
// that end the sequence without changing the answer.
#include <gtest/gtest.h>

#include <vector>

#include "driver/datapath/oid_list.h"
#include "driver/datapath/power_set.h"
#include "tests/oid/oid_adapter.h"

namespace {

using oid_test::Bytes;
using oid_test::Le32;
using oid_test::OidAdapter;
using oid_test::operator+;

// The direction is the full bmRequestType byte, which tells writes of the PHY access register from
// reads of it. Both use the same request and wValue.
bool IsPhyAccess(const kd5510::sim::ControlRecord& r, uint8_t direction) {
  return r.setup.bmRequestType == direction && r.setup.bRequest == kd5510::REQ_REGISTER &&
         r.setup.wValue == kd5510::REG_PHY_ACCESS;
}

// The values written to REG_PHY_ACCESS that write a PHY register (bit 31).
std::vector<uint32_t> PhyWrites(const std::vector<kd5510::sim::ControlRecord>& log) {
  std::vector<uint32_t> writes;
  for (const kd5510::sim::ControlRecord& r : log) {
    // The size test comes before the decoding, which takes four bytes from the record.
    if (!IsPhyAccess(r, kd5510::VENDOR_REQUEST_OUT) || r.data.size() != 4) continue;
    uint32_t value = oid_test::GetLe32(r.data, 0);
    // Without bit 31 the value does not write a PHY register, so it is left out and the result
    // holds only the changes made to the PHY, in order.
    if ((value & 0x80000000u) != 0) writes.push_back(value);
  }
  return writes;
}

// The log without the link poll's reads of REG_LINK_STATUS, which may fall
// anywhere.
std::vector<kd5510::sim::ControlRecord> Log(OidAdapter& adapter) {
  std::vector<kd5510::sim::ControlRecord> log;
  // Taking the log also empties it, so each call returns just the transfers since the previous
  // one. The tests rely on this to look at one set at a time.
  for (kd5510::sim::ControlRecord& r : adapter.Chip().TakeControlLog()) {
    if (r.setup.wValue != kd5510::REG_LINK_STATUS) log.push_back(std::move(r));
  }
  return log;
}

size_t PhyReads(const std::vector<kd5510::sim::ControlRecord>& log) {
  size_t reads = 0;
  // Adds 1 for each match, as a bool converts to 0 or 1.
  for (const kd5510::sim::ControlRecord& r : log) reads += IsPhyAccess(r, kd5510::VENDOR_REQUEST_IN);
  return reads;
}

// Checks the answer alone. The tests with stalls and an endless PHY reset use it too, because
// trouble on the bus must not show in the status or the counts.
void ExpectSetSucceeds(OidAdapter& adapter, ULONG state) {
  oid_test::SetResult set = adapter.Set(OID_PNP_SET_POWER, Le32(state));
  EXPECT_EQ(set.status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(set.read, 4u);
  EXPECT_EQ(set.needed, 0u);
}

TEST(PowerSet, SleepThenSleepAgainThenBackToD0) {
  OidAdapter adapter;  // WolLinkSpeed 0, ConnectionType 0
  ASSERT_TRUE(adapter.Started());
  adapter.Chip().SetControlLog(true);

  ExpectSetSucceeds(adapter, 4);
  std::vector<kd5510::sim::ControlRecord> log = Log(adapter);
  ASSERT_GE(log.size(), 2u);
  // Bits 16 and up hold the PHY register number and the low half its value: 0x80040C61 puts 0x0C61
  // into register 4, and 0x80009200 puts 0x9200 into register 0.
  EXPECT_EQ(PhyWrites(log), (std::vector<uint32_t>{0x80040C61, 0x80009200}));
  EXPECT_EQ(oid_test::GetLe32(log[0].data, 0), 0x80040C61u) << "the advertisement comes first";
  EXPECT_GE(PhyReads(log), 2u) << "the PHY was waited for";
  EXPECT_EQ(adapter.Context()->DevicePowerState, 4u);
  EXPECT_EQ(adapter.ReadPhy(4), 0x0C61) << "10BASE-T only while asleep";
  // Throws away the transfers made by ReadPhy just above, which would otherwise make the next log
  // look as if the repeated set had touched the chip.
  Log(adapter);

  ExpectSetSucceeds(adapter, 4);
  EXPECT_TRUE(Log(adapter).empty()) << "a set to the current state does nothing";

  adapter.Context()->OffloadMask = 0;  // as a protocol's offload set may leave it
  ExpectSetSucceeds(adapter, 1);
  log = Log(adapter);
  // The exact count also guards the fixed indexes below, which pick single writes out of the
  // sequence.
  ASSERT_EQ(log.size(), 21u) << "the chip initialisation's 21 writes";
  const UCHAR* address = adapter.Context()->CurrentAddress;
  EXPECT_EQ(log[0].setup.wValue, kd5510::REG_MAC_LOW);
  EXPECT_EQ(log[0].data, (Bytes{address[0], address[1], address[2], address[3]}));
  // The full advertisement 0x0DE1 replaces the 0x0C61 written for sleep, and the read of register
  // 4 at the end confirms it.
  EXPECT_EQ(oid_test::GetLe32(log[16].data, 0), 0x80040DE1u) << "ConnectionType 0 again";
  EXPECT_EQ(oid_test::GetLe32(log[19].data, 0), 0x80009200u);
  EXPECT_EQ(log[20].setup.bRequest, kd5510::REQ_VENDOR_WRITE);
  EXPECT_EQ(adapter.Context()->DevicePowerState, 1u);
  EXPECT_EQ(adapter.Context()->OffloadMask, 0x3FFu) << "the registry's offloads come back";
  EXPECT_EQ(adapter.ReadPhy(4), 0x0DE1);
}

// With WolLinkSpeed 1 the sleeping setup writes 0x0DE1 to register 4, not 0x0C61. Going from state
// 2 to 3 writes the same pair again, since only a set to the very same state is skipped.
TEST(PowerSet, WakeLinkSpeedKeepsEveryModeAndLowStatesReprogram) {
  OidAdapter adapter({}, {{"WolLinkSpeed", "1"}});
  ASSERT_TRUE(adapter.Started());
  adapter.Chip().SetControlLog(true);

  ExpectSetSucceeds(adapter, 2);
  EXPECT_EQ(PhyWrites(Log(adapter)),
            (std::vector<uint32_t>{0x80040DE1, 0x80009200}));
  ExpectSetSucceeds(adapter, 3);  // one low-power state to another
  EXPECT_EQ(PhyWrites(Log(adapter)),
            (std::vector<uint32_t>{0x80040DE1, 0x80009200}));
  EXPECT_EQ(adapter.Context()->DevicePowerState, 3u);
}

TEST(PowerSet, APhyThatNeverSettlesEndsAtTheBound) {
  kd5510::sim::ChipOptions options;
  // Ten times the driver's own limit, so the reset cannot finish within the wait and the number of
  // reads must equal the limit exactly.
  options.phy.resetReads = 10 * PHY_SLEEP_WAIT_READS;
  OidAdapter adapter(options);
  ASSERT_TRUE(adapter.Started());
  adapter.Chip().SetControlLog(true);

  ExpectSetSucceeds(adapter, 4);
  std::vector<kd5510::sim::ControlRecord> log = Log(adapter);
  EXPECT_EQ(PhyReads(log), PHY_SLEEP_WAIT_READS);
  EXPECT_EQ(adapter.Context()->DevicePowerState, 4u);
}

TEST(PowerSet, AFailedRegisterAccessEndsTheSequenceQuietly) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  adapter.Chip().SetControlLog(true);

  // The reset write stalls: no wait follows.
  kd5510::sim::StallRule rule = kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_PHY_ACCESS);
  // Lets the first matching write, the advertisement, through and stalls the second, the reset.
  rule.skip = 1;
  adapter.Chip().AddStallRule(rule);
  ExpectSetSucceeds(adapter, 4);
  std::vector<kd5510::sim::ControlRecord> log = Log(adapter);
  // Two records and no more: the failed reset write is the last transfer, with no read of the PHY
  // after it. The power state still becomes 4.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].result.status, kd5510::usb_device::UsbStatus::Stall);
  EXPECT_EQ(adapter.Context()->DevicePowerState, 4u);
  // The rule has to go first, or it could also stall PHY writes of the initialisation tested next.
  adapter.Chip().ClearStallRules();

  // Back in D0 a failed initialisation write changes nothing in the answer.
  adapter.Chip().AddStallRule(kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_MAC_LOW));
  ExpectSetSucceeds(adapter, 1);
  // The first of the 21 initialisation writes stalls, and the other 20 are not sent.
  EXPECT_EQ(Log(adapter).size(), 1u);
  EXPECT_EQ(adapter.Context()->DevicePowerState, 1u);
}

TEST(PowerSet, RefusesWrongLengthsAndValuesWithNothingChanged) {
  OidAdapter adapter;
  ASSERT_TRUE(adapter.Started());
  adapter.Chip().SetControlLog(true);
  struct Case {
    Bytes buffer;
    NDIS_STATUS status;
  };
  // The value 0x104 has a valid low byte of 4, so it shows that the whole word is tested. Wrong
  // lengths leave `needed` at 0 here, unlike the packet filter set, which reports 4.
  const Case cases[] = {
      {Bytes{4, 0, 0}, NDIS_STATUS_INVALID_LENGTH},
      {Le32(4) + Bytes{0}, NDIS_STATUS_INVALID_LENGTH},
      {Bytes{}, NDIS_STATUS_INVALID_LENGTH},
      {Le32(0), NDIS_STATUS_INVALID_DATA},
      {Le32(5), NDIS_STATUS_INVALID_DATA},
      {Le32(0x00000104), NDIS_STATUS_INVALID_DATA},
  };
  for (const Case& c : cases) {
    oid_test::SetResult set = adapter.Set(OID_PNP_SET_POWER, c.buffer);
    EXPECT_EQ(set.status, c.status) << c.buffer.size();
    EXPECT_EQ(set.read, 0u);
    EXPECT_EQ(set.needed, 0u);
    EXPECT_EQ(adapter.Context()->DevicePowerState, 1u);
  }
  // Checked once after the loop, so it covers all the refused sets together.
  EXPECT_TRUE(Log(adapter).empty());
}

}  // namespace
