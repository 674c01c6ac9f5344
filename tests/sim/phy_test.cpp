/*
 * Drives the simulated PHY through its management registers and checks what the chip then reports
 * about the link. Most tests write an advertisement, restart negotiation through register 0 and
 * read the outcome from REG_LINK_STATUS, with a link partner or a second chip at the other end.
 * The order matters: a changed advertisement has no effect on the link until the restart. The last
 * test skips the chip and hands two link offers straight to ResolveLink.
 */
#include <gtest/gtest.h>

#include "sim/link.h"
#include "tests/sim/chip_test_access.h"

namespace sim_test {
namespace {

using kd5510::LINK_STATUS_100M;
using kd5510::LINK_STATUS_UP;
using kd5510::REG_LINK_STATUS;

// The PHY part of the driver's chip initialisation: advertisement, no
// gigabit, page 0, then reset with auto-negotiation restarted.
void ProgramPhy(Kd5510Chip& chip, uint16_t advertisement) {
  WritePhy(chip, 4, advertisement);
  WritePhy(chip, 9, 0x0000);
  WritePhy(chip, 31, 0x0000);
  // 0x9200 is reset (0x8000), auto-negotiation enable (0x1000) and restart (0x0200). It comes last
  // because the restart is what puts the new advertisement into effect.
  WritePhy(chip, 0, 0x9200);
}

TEST(PhyTest, ResetBitReadsSetForAFewReadsThenClears) {
  kd5510::sim::ChipOptions options;
  options.phy.resetReads = 3;
  Kd5510Chip chip(options);
  chip.PowerOn();
  EXPECT_EQ(ReadPhy(chip, 0) & 0x8000, 0);
  WritePhy(chip, 0, 0x9200);
  // Reading is what advances the reset: with resetReads at 3, three reads show the bit and the
  // fourth gives 0x1000, the reset and restart bits having cleared themselves.
  for (int i = 0; i < 3; ++i) EXPECT_NE(ReadPhy(chip, 0) & 0x8000, 0) << "read " << i;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(ReadPhy(chip, 0), 0x1000) << "auto-negotiation stays enabled";
}

TEST(PhyTest, PagedAndMmdRegistersKeepWhatTheInitialisationWrites) {
  Kd5510Chip chip;
  chip.PowerOn();
  WritePhy(chip, 24, 0x8310);
  WritePhy(chip, 31, 0x0004);
  WritePhy(chip, 16, 0xF31F);
  WritePhy(chip, 31, 0x0000);
  EXPECT_EQ(ReadPhy(chip, 16), 0u) << "page 0 has its own register 16";
  EXPECT_EQ(ReadPhy(chip, 24), 0x8310);
  WritePhy(chip, 31, 0x0004);
  EXPECT_EQ(ReadPhy(chip, 16), 0xF31F);

  // Registers 13 and 14 reach the MMD registers indirectly: 0x0007 selects device 7 for an
  // address, 0x003C is register 60, and 0x4007 turns register 14 into that register's data. The
  // selection is then dropped and made afresh, so the read must find the stored value by its
  // address.
  WritePhy(chip, 13, 0x0007);
  WritePhy(chip, 14, 0x003C);
  WritePhy(chip, 13, 0x4007);
  WritePhy(chip, 14, 0x0002);
  WritePhy(chip, 13, 0x0000);
  WritePhy(chip, 13, 0x0007);
  WritePhy(chip, 14, 0x003C);
  WritePhy(chip, 13, 0x4007);
  EXPECT_EQ(ReadPhy(chip, 14), 0x0002) << "EEE advertisement, register 7.60";
}

struct NegotiationCase {
  uint16_t advertisement;
  uint32_t link_status;
};

class AutonegTest : public ::testing::TestWithParam<NegotiationCase> {};

TEST_P(AutonegTest, LinkRegisterShowsTheBestCommonSpeed) {
  Kd5510Chip chip;
  chip.PowerOn();
  auto partner = kd5510::sim::ConnectPartner(chip);  // advertises 10/100 half and full
  // Power-on defaults negotiate 100 full already.
  EXPECT_EQ(ReadReg(chip, REG_LINK_STATUS), LINK_STATUS_UP | LINK_STATUS_100M);

  WritePhy(chip, 4, GetParam().advertisement);
  EXPECT_EQ(ReadReg(chip, REG_LINK_STATUS), LINK_STATUS_UP | LINK_STATUS_100M)
      << "a new advertisement waits for the next restart";
  ProgramPhy(chip, GetParam().advertisement);
  EXPECT_EQ(ReadReg(chip, REG_LINK_STATUS), GetParam().link_status);
  // In status register 1, 0x0020 is negotiation complete and 0x0004 is link up. The 0x01E0 below
  // covers the four 10/100 half and full duplex abilities in register 5.
  EXPECT_EQ(ReadPhy(chip, 1) & 0x0024, 0x0024) << "link and negotiation complete";
  EXPECT_EQ(ReadPhy(chip, 5) & 0x01E0, 0x01E0) << "partner abilities";
}

// The values add one ability at a time: 10 half (0x0020), 10 full (0x0040), 100 half (0x0080), 100
// full (0x0100). The expected status changes only where 100 Mbit/s first appears, at 0x0CE1;
// duplex is not checked here.
INSTANTIATE_TEST_SUITE_P(Advertisements, AutonegTest,
                         ::testing::Values(NegotiationCase{0x0C21, LINK_STATUS_UP},
                                           NegotiationCase{0x0C61, LINK_STATUS_UP},
                                           NegotiationCase{0x0CE1, LINK_STATUS_UP | LINK_STATUS_100M},
                                           NegotiationCase{0x0DE1, LINK_STATUS_UP | LINK_STATUS_100M}));

TEST(PhyTest, TwoChipsNegotiateWithEachOtherAndTheCableDropsTheLink) {
  Kd5510Chip a;
  Kd5510Chip b;
  a.PowerOn();
  b.PowerOn();
  auto cable = kd5510::sim::ConnectChips(a, b);
  EXPECT_EQ(ReadReg(a, REG_LINK_STATUS), LINK_STATUS_UP | LINK_STATUS_100M);
  // Only b is limited to 10 half, yet both ends must drop to 10 Mbit/s, since that is the best
  // mode they still share. The limit outlasts the cable being pulled and plugged back, so later
  // checks expect a link without the 100M bit.
  ProgramPhy(b, 0x0C21);
  EXPECT_EQ(ReadReg(a, REG_LINK_STATUS), LINK_STATUS_UP);
  EXPECT_EQ(ReadReg(b, REG_LINK_STATUS), LINK_STATUS_UP);

  a.SetCablePlugged(false);
  EXPECT_EQ(ReadReg(a, REG_LINK_STATUS), 0u);
  EXPECT_EQ(ReadReg(b, REG_LINK_STATUS), 0u);
  EXPECT_EQ(ReadPhy(b, 1) & 0x0004, 0);
  a.SetCablePlugged(true);
  EXPECT_EQ(ReadReg(b, REG_LINK_STATUS), LINK_STATUS_UP);

  // 0x1800 keeps auto-negotiation enabled (0x1000) and sets power down (0x0800). The 0x1200 that
  // follows clears power down and restarts negotiation.
  WritePhy(a, 0, 0x1800);  // power down
  EXPECT_EQ(ReadReg(b, REG_LINK_STATUS), 0u);
  WritePhy(a, 0, 0x1200);
  EXPECT_EQ(ReadReg(b, REG_LINK_STATUS), LINK_STATUS_UP);

  a.Unplug();  // off the bus, off the wire
  EXPECT_EQ(ReadReg(b, REG_LINK_STATUS), 0u);
}

// Flow control comes of negotiation only: both ends negotiating a
// full-duplex link and both advertising PAUSE.
TEST(PhyTest, PauseIsNegotiatedOnlyOnAFullDuplexLinkWhereBothEndsAdvertiseIt) {
  struct Case {
    uint16_t self;
    uint16_t peer;
    bool peer_autoneg;
    bool pause;
  };
  constexpr uint16_t kAll = kd5510::sim::ADV_ALL_10_100;
  constexpr uint16_t kNoPause = kAll & ~kd5510::sim::ADV_PAUSE;
  constexpr uint16_t kHalfOnly = kd5510::sim::ADV_10_HALF | kd5510::sim::ADV_100_HALF | kd5510::sim::ADV_PAUSE | 0x0001;
  const Case cases[] = {
      {kAll, kAll, true, true},
      {kAll, kNoPause, true, false},
      {kNoPause, kAll, true, false},
      {kAll, kHalfOnly, true, false},  // 100 half duplex: no PAUSE frames
      {kAll, kAll, false, false},      // forced peer: nothing negotiated
  };
  const auto now = kd5510::sim::Clock::now();
  for (const Case& c : cases) {
    kd5510::sim::LinkOffer self;
    self.present = true;
    self.advertisement = c.self;
    kd5510::sim::LinkOffer peer = self;
    peer.advertisement = c.peer;
    peer.autoneg = c.peer_autoneg;
    // Set in each row, though meant for the forced peer. The half-duplex row shows they must not
    // count while the peer negotiates, and in the forced row they offer 100 full, so the lack of
    // negotiation is the one thing left to rule out PAUSE.
    peer.forced100 = peer.forcedFull = true;
    const kd5510::sim::LinkState link = kd5510::sim::ResolveLink(self, peer, now);
    EXPECT_TRUE(link.up);
    EXPECT_EQ(link.pause, c.pause) << std::hex << c.self << " against " << c.peer
                                   << (c.peer_autoneg ? "" : " (forced)");
  }
}

}  // namespace
}  // namespace sim_test
