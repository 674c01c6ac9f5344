// The register operations of a started adapter, as the chip model takes
// them and as the USB capture records them.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <memory>
#include <thread>

#include "common/chip_access.h"
#include "driver/control/usb_transfer.h"
#include "tests/driver_control/capture_reader.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"
#include "tests/support/process/tshark.h"

namespace {

using driver_test::CapturedRecord;
using driver_test::ChipBench;
using driver_test::MiniportBench;
using kd5510::ndis::MiniportAdapter;
using kd5510::testing::ListingHasFrameWith;
namespace kernel = kd5510::kernel;

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> bytes) { return bytes; }

void ExpectSetup(const kd5510::UsbSetupPacket& s, uint8_t type, uint8_t request, uint16_t value,
                 uint16_t index, uint16_t length) {
  EXPECT_EQ(s.bmRequestType, type);
  EXPECT_EQ(s.bRequest, request);
  EXPECT_EQ(s.wValue, value);
  EXPECT_EQ(s.wIndex, index);
  EXPECT_EQ(s.wLength, length);
}

TEST(ChipTransferTest, RegisterOperationsReachTheChipAndTheCaptureAsSpecified) {
  kernel::testing::VerifierGuard guard;
  kd5510::testing::TempDir dir;
  const std::string path = dir.File("transfers.pcap").string();
  std::string error;
  std::unique_ptr<kd5510::usb::UsbCapture> capture = kd5510::usb::UsbCapture::Create(path, &error);
  ASSERT_NE(capture, nullptr) << error;
  size_t recordsBefore = 0;
  uint16_t phyValue = 0;
  UCHAR phy[2] = {0, 0};
  {
    ChipBench bench({}, capture.get());
    MiniportBench driver;
    // The link poll is held: its reads (from its own thread, unlike the
    // test's read below) wait in the filter until the test has taken its
    // log, so that neither the log nor the capture holds one in between.
    const std::thread::id testThread = std::this_thread::get_id();
    bench.Filter().Hold([testThread](const driver_test::SeenTransfer& t) {
      return std::this_thread::get_id() != testThread && t.wValue == kd5510::REG_LINK_STATUS;
    });
    // A held read would keep the poll, and so Halt, waiting.
    struct ReleaseAtExit {
      driver_test::FakeLowerDevice& filter;
      ~ReleaseAtExit() { filter.Release(); }
    } release{bench.Filter()};
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
    PADAPTER_CONTEXT context = MiniportBench::Context(adapter);
    recordsBefore = driver_test::ReadCapture(path).size();
    bench.Chip().SetControlLog(true);

    ULONG link = 0;
    EXPECT_EQ(ReadRegister32(context, kd5510::REG_LINK_STATUS, &link), STATUS_SUCCESS);
    EXPECT_EQ(WriteRegister32(context, kd5510::REG_MAC_CONTROL, 0x04000000), STATUS_SUCCESS);
    EXPECT_EQ(ReadPhyRegister(context, 1, phy), STATUS_SUCCESS);

    const std::vector<kd5510::sim::ControlRecord> log = bench.Chip().TakeControlLog();
    ASSERT_EQ(log.size(), 4u);
    ExpectSetup(log[0].setup, 0xC0, 0x05, 0xE908, 0x0100, 4);
    EXPECT_EQ(link, bench.Chip().Register(kd5510::REG_LINK_STATUS));
    ExpectSetup(log[1].setup, 0x40, 0x05, 0xE810, 0x010F, 4);
    EXPECT_EQ(log[1].data, Bytes({0x00, 0x00, 0x00, 0x04}));
    ExpectSetup(log[2].setup, 0x40, 0x05, 0xDE00, 0x010F, 4);
    EXPECT_EQ(log[2].data, Bytes({0x00, 0x00, 0x01, 0x00}));
    ExpectSetup(log[3].setup, 0xC0, 0x05, 0xDE00, 0x0100, 4);
    ASSERT_EQ(log[3].data.size(), 4u);
    phyValue = static_cast<uint16_t>(log[3].data[0] | log[3].data[1] << 8);
    bench.Filter().Release();
    driver.Host().HaltAdapter(adapter);
  }
  EXPECT_EQ(phy[0], phyValue & 0xFF);
  EXPECT_EQ(phy[1], phyValue >> 8);

  // Submission and completion of each, with the setup packet on the
  // submission, OUT data with it and IN data with the completion.
  // The receive path's bulk transfers run meanwhile; look at control only.
  const std::vector<CapturedRecord> all = driver_test::ReadCapture(path);
  std::vector<CapturedRecord> records;
  for (size_t i = recordsBefore; i < all.size(); ++i) {
    if (all[i].transferType == 2) records.push_back(all[i]);
  }
  ASSERT_GE(records.size(), 8u);
  const CapturedRecord* r = records.data();
  const uint8_t readLink[8] = {0xC0, 0x05, 0x08, 0xE9, 0x00, 0x01, 0x04, 0x00};
  const uint8_t writeControl[8] = {0x40, 0x05, 0x10, 0xE8, 0x0F, 0x01, 0x04, 0x00};
  const uint8_t selectPhy[8] = {0x40, 0x05, 0x00, 0xDE, 0x0F, 0x01, 0x04, 0x00};
  const uint8_t readPhy[8] = {0xC0, 0x05, 0x00, 0xDE, 0x00, 0x01, 0x04, 0x00};
  const uint8_t* setups[4] = {readLink, writeControl, selectPhy, readPhy};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const CapturedRecord& submission = r[2 * i];
    const CapturedRecord& completion = r[2 * i + 1];
    EXPECT_EQ(submission.event, 'S');
    EXPECT_EQ(submission.transferType, 2) << "control";
    EXPECT_EQ(submission.setupFlag, 0);
    EXPECT_EQ(std::memcmp(submission.setup, setups[i], 8), 0);
    EXPECT_EQ(completion.event, 'C');
    EXPECT_EQ(completion.status, 0);
  }
  EXPECT_EQ(r[2].data, Bytes({0x00, 0x00, 0x00, 0x04}));
  EXPECT_EQ(r[4].data, Bytes({0x00, 0x00, 0x01, 0x00}));
  ASSERT_EQ(r[7].data.size(), 4u);
  EXPECT_EQ(r[7].data[0], phy[0]);
  EXPECT_EQ(r[7].data[1], phy[1]);
}

TEST(ChipTransferTest, TsharkShowsTheVendorSetupFieldsOfAnAdaptersStart) {
  if (!kd5510::testing::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  kernel::testing::VerifierGuard guard;
  kd5510::testing::TempDir dir;
  const std::string path = dir.File("start.pcap").string();
  std::string error;
  std::unique_ptr<kd5510::usb::UsbCapture> capture = kd5510::usb::UsbCapture::Create(path, &error);
  ASSERT_NE(capture, nullptr) << error;
  {
    ChipBench bench({}, capture.get());
    MiniportBench driver;
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
    driver.Host().HaltAdapter(adapter);
  }
  capture.reset();

  const std::string listing = kd5510::testing::TsharkListing(path);
  // The permanent address read and the MAC control write of the start, and
  // the halt value at the end.
  EXPECT_TRUE(ListingHasFrameWith(listing, {"URB_SUBMIT", "bmRequestType: 0xc0", "bRequest: 5",
                                            "wValue: 0xc2f0", "wIndex: 256 (0x0100)",
                                            "wLength: 4"}))
      << listing.substr(0, 4000);
  EXPECT_TRUE(ListingHasFrameWith(listing, {"URB_SUBMIT", "bmRequestType: 0x40", "bRequest: 5",
                                            "wValue: 0xe810", "wIndex: 271 (0x010f)",
                                            "0000000c"}));
  EXPECT_TRUE(ListingHasFrameWith(listing, {"URB_SUBMIT", "bmRequestType: 0x40", "bRequest: 185",
                                            "wValue: 0x0248", "wIndex: 16384 (0x4000)"}));
  EXPECT_TRUE(ListingHasFrameWith(listing, {"URB_SUBMIT", "wValue: 0xe810", "00000004"}));
}

}  // namespace
