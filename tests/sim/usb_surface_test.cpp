/*
 * Checks the simulated chip as a USB host sees it: descriptors, standard and vendor requests, bulk
 * endpoints, injected stalls and removal. Standard builds raw setup packets for the chip's control
 * endpoint, while VendorIn and VendorOut carry the register and efuse traffic. Control requests
 * work right after PowerOn, but bulk endpoints stall until SetConfiguration, and a removal
 * followed by PowerOn loses the configuration again.
 */
#include <gtest/gtest.h>

#include "sim/descriptors.h"
#include "tests/sim/chip_test_access.h"

namespace sim_test {
namespace {

using kd5510::REQ_REGISTER;

UsbResult Standard(Kd5510Chip& chip, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                   std::vector<uint8_t>* data) {
  // The vector's size is the length requested, so the caller sizes it beforehand; an empty one
  // means a request without a data stage.
  UsbSetupPacket setup{type, request, value, index, static_cast<uint16_t>(data->size())};
  return chip.Control(setup, data->empty() ? nullptr : data->data());
}

// Reads the descriptor in two steps, as hosts do: the 9-byte header first, whose bytes 2 and 3
// hold the total length in little-endian order, then that many bytes. 0x0200 asks for descriptor
// type 2, index 0.
std::vector<uint8_t> ConfigurationDescriptor(Kd5510Chip& chip) {
  std::vector<uint8_t> header(9);
  EXPECT_EQ(Standard(chip, 0x80, 6, 0x0200, 0, &header).status, UsbStatus::Done);
  std::vector<uint8_t> all(header[2] | (header[3] << 8));
  EXPECT_EQ(Standard(chip, 0x80, 6, 0x0200, 0, &all).status, UsbStatus::Done);
  return all;
}

struct LayoutCase {
  const char* name;
  kd5510::sim::DescriptorLayout layout;
  uint16_t total_length;
};

class LayoutTest : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutTest, ConfigurationDescriptorListsTheEndpointsInOrder) {
  kd5510::sim::ChipOptions options;
  options.layout = GetParam().layout;
  Kd5510Chip chip(options);
  chip.PowerOn();
  const std::vector<uint8_t> d = ConfigurationDescriptor(chip);
  ASSERT_EQ(d.size(), GetParam().total_length);
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(d[4], GetParam().layout.hasInterface ? 1 : 0);
  // Without an interface the descriptor ends after its 9-byte header, so the offsets used below do
  // not exist.
  if (!GetParam().layout.hasInterface) return;
  EXPECT_EQ(d[9 + 1], 4);
  ASSERT_EQ(d[9 + 4], GetParam().layout.endpoints.size());
  for (size_t i = 0; i < GetParam().layout.endpoints.size(); ++i) {
    // Endpoint descriptors of 7 bytes each follow the 9-byte configuration and 9-byte interface
    // descriptors: the second one starts at 18 + 7 = 25.
    const uint8_t* ep = &d[18 + 7 * i];
    EXPECT_EQ(ep[1], 5);
    EXPECT_EQ(ep[2], GetParam().layout.endpoints[i]);
    EXPECT_EQ(ep[3], ep[2] == 0x83 ? 3 : 2) << "interrupt or bulk";
  }
}

// The lengths are 9 + 9 + 7 per endpoint: 39 for three, 46 for four, 32 for two. With no interface
// only the first 9 remain.
INSTANTIATE_TEST_SUITE_P(
    Layouts, LayoutTest,
    ::testing::Values(LayoutCase{"Standard", {{0x81, 0x02, 0x83}, true}, 39},
                      LayoutCase{"Reordered", {{0x83, 0x02, 0x81}, true}, 39},
                      LayoutCase{"FourEndpoints", {{0x81, 0x02, 0x83, 0x04}, true}, 46},
                      LayoutCase{"BulkOnly", {{0x81, 0x02}, true}, 32},
                      LayoutCase{"NoInterface", {{}, false}, 9}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(UsbSurfaceTest, RemoteWakeupIsArmedUnlessTheChipStallsIt) {
  for (bool stall : {false, true}) {
    kd5510::sim::ChipOptions options;
    options.stallRemoteWakeup = stall;
    Kd5510Chip chip(options);
    chip.PowerOn();
    std::vector<uint8_t> none;
    // Request 3 is SET_FEATURE and feature 1 is remote wakeup. GET_STATUS below reports it in bit
    // 1, hence the 2, and a stalled request must leave that bit clear.
    EXPECT_EQ(Standard(chip, 0x00, 3, 1, 0, &none).status, stall ? UsbStatus::Stall : UsbStatus::Done);
    std::vector<uint8_t> status(2);
    ASSERT_EQ(Standard(chip, 0x80, 0, 0, 0, &status).status, UsbStatus::Done);
    EXPECT_EQ(status[0], stall ? 0 : 2);
  }
}

TEST(UsbSurfaceTest, UnknownAndMisdirectedRequestsStall) {
  Kd5510Chip chip;
  chip.PowerOn();
  std::vector<uint8_t> out;
  EXPECT_EQ(VendorIn(chip, 0x07, 0, 0, 4, &out).status, UsbStatus::Stall);
  // A read must carry the read index; the write index stalls it. The next request has the right
  // index but asks for 2 bytes of a 4-byte register.
  EXPECT_EQ(VendorIn(chip, REQ_REGISTER, kd5510::REG_MAC_LOW, kd5510::REGISTER_INDEX_WRITE, 4, &out).status,
            UsbStatus::Stall);
  EXPECT_EQ(VendorIn(chip, REQ_REGISTER, kd5510::REG_MAC_LOW, kd5510::REGISTER_INDEX_READ, 2, &out).status,
            UsbStatus::Stall);
  // 0x41 bytes from 0xC9C0 reach 0xCA00, one byte more than the 64 that ReadBack-sized requests
  // would take from there.
  EXPECT_EQ(VendorIn(chip, REQ_REGISTER, 0xC9C0, kd5510::REGISTER_INDEX_READ, 0x41, &out).status, UsbStatus::Stall)
      << "a run past the read window";
  // The read request sent in the write direction.
  EXPECT_EQ(VendorOut(chip, kd5510::REQ_VENDOR_READ, 0x34, 0x4000, Le32(1)).status, UsbStatus::Stall);
  std::vector<uint8_t> class_request(4);
  EXPECT_EQ(Standard(chip, 0xA1, 1, 0, 0, &class_request).status, UsbStatus::Stall);

  // Bulk endpoints answer only once the configuration is selected.
  uint8_t byte = 0;
  EXPECT_EQ(chip.BulkOut(0x02, &byte, 1).status, UsbStatus::Stall);
  ASSERT_EQ(SetConfiguration(chip, 1).status, UsbStatus::Done);
  // 0x81 has the IN direction bit set, so data cannot be sent to it even when the device is
  // configured.
  EXPECT_EQ(chip.BulkOut(0x81, &byte, 1).status, UsbStatus::Stall);
  PendingRead interrupt(8);
  interrupt.Submit(chip, 0x83);
  EXPECT_TRUE(chip.CancelIn(interrupt.id)) << "the interrupt endpoint never sends";
  EXPECT_EQ(interrupt.Wait().status, UsbStatus::Cancelled);
}

TEST(UsbSurfaceTest, StallRulesHitExactlyTheRequestsTheyName) {
  Kd5510Chip chip;
  chip.PowerOn();
  // The rule counts requests from here: the loop writes 0, 1, 2 and 3, the write of 2 stalls, and
  // the register ends at 3.
  chip.AddStallRule(kd5510::sim::StallNthRequest(3));
  std::vector<UsbStatus> seen;
  for (int i = 0; i < 4; ++i) {
    seen.push_back(VendorOut(chip, REQ_REGISTER, kd5510::REG_MAC_CONFIG, kd5510::REGISTER_INDEX_WRITE, Le32(i)).status);
  }
  EXPECT_EQ(seen, (std::vector<UsbStatus>{UsbStatus::Done, UsbStatus::Done, UsbStatus::Stall, UsbStatus::Done}));
  EXPECT_EQ(chip.Register(kd5510::REG_MAC_CONFIG), 3u) << "the stalled write had no effect, the next did";

  // The old rule is dropped so that only PHY access requests stall from here on. Unlike the
  // counted rule, this one hits each match, as the two stalled writes around the MAC_LOW write
  // show.
  chip.ClearStallRules();
  chip.AddStallRule(kd5510::sim::StallMatching(REQ_REGISTER, kd5510::REG_PHY_ACCESS));
  chip.SetControlLog(true);
  EXPECT_EQ(VendorOut(chip, REQ_REGISTER, kd5510::REG_PHY_ACCESS, kd5510::REGISTER_INDEX_WRITE, Le32(0x80040C21)).status,
            UsbStatus::Stall);
  WriteReg(chip, kd5510::REG_MAC_LOW, 0x44332211);
  EXPECT_EQ(VendorOut(chip, REQ_REGISTER, kd5510::REG_PHY_ACCESS, kd5510::REGISTER_INDEX_WRITE, Le32(0x80009200)).status,
            UsbStatus::Stall);
  const std::vector<kd5510::sim::ControlRecord> log = chip.TakeControlLog();
  // Logging started after the four earlier writes, so the log holds just these three, stalled ones
  // included. The MAC_LOW value 0x44332211 appears in wire order, lowest byte first.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1].setup.wValue, kd5510::REG_MAC_LOW);
  EXPECT_EQ(log[1].data, (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  EXPECT_EQ(log[2].result.status, UsbStatus::Stall);
}

TEST(UsbSurfaceTest, AGoneDeviceFailsEverythingUntilPluggedAgain) {
  Kd5510Chip chip;
  chip.PowerOn();
  ASSERT_EQ(SetConfiguration(chip, 1).status, UsbStatus::Done);
  PendingRead read(16384);
  read.Submit(chip);
  chip.Unplug();
  // Removal must complete a read that is already waiting; otherwise this Wait would have nothing
  // to return. A read submitted after the removal, further down, ends through its completion with
  // the same status.
  EXPECT_EQ(read.Wait().status, UsbStatus::DeviceGone);
  std::vector<uint8_t> out;
  EXPECT_EQ(VendorIn(chip, REQ_REGISTER, kd5510::REG_LINK_STATUS, kd5510::REGISTER_INDEX_READ, 4, &out).status,
            UsbStatus::DeviceGone);
  uint8_t byte = 0;
  EXPECT_EQ(chip.BulkOut(0x02, &byte, 1).status, UsbStatus::DeviceGone);
  PendingRead late(16384);
  late.Submit(chip);
  EXPECT_EQ(late.Wait().status, UsbStatus::DeviceGone);

  chip.PowerOn();
  EXPECT_EQ(VendorIn(chip, REQ_REGISTER, kd5510::REG_LINK_STATUS, kd5510::REGISTER_INDEX_READ, 4, &out).status,
            UsbStatus::Done);
  EXPECT_EQ(chip.BulkOut(0x02, &byte, 1).status, UsbStatus::Stall) << "a fresh device is not configured";
}

TEST(UsbSurfaceTest, AFlippedEfuseBitShowsInTheReadBackOnly) {
  Kd5510Chip chip;
  chip.PowerOn();
  chip.SetEfuseReadFlip({5, 0x40});
  std::vector<uint8_t> out;
  ASSERT_EQ(VendorIn(chip, kd5510::REQ_EFUSE, 2, 0, 4, &out).status, UsbStatus::Done);
  // The second byte returned is efuse byte 5, so the value 2 in the request selects bytes 4 to 7.
  // Blank bytes are 0xFF, and 0xFF with bit 0x40 flipped is 0xBF.
  EXPECT_EQ(out, (std::vector<uint8_t>{0xFF, 0xBF, 0xFF, 0xFF}));
  EXPECT_EQ(chip.Efuse()[5], 0xFF);
}

}  // namespace
}  // namespace sim_test
