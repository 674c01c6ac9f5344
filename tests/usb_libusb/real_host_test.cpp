// kd5510d's host with --usb, in the test's own process, over boards on a
// made-up bus: two chip models wired to each other, served through
// usbdevfs nodes that the host reaches only through libusb. The driver, its
// control devices and the tool run unchanged; arrivals and removals come as
// hotplug reports.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/chip_access.h"
#include "driver/datapath/oid_list.h"
#include "host/driver_host.h"
#include "platform/ndis/device_registration.h"
#include "platform/ndis/packets.h"
#include "platform/ndis/pools.h"
#include "platform/ndis/protocol_binding.h"
#include "sim/chip.h"
#include "sim/fault_knobs.h"
#include "tests/support/process/run_program.h"
#include "tests/support/process/temp_dir.h"
#include "tests/support/process/tshark.h"
#include "tests/support/tool/efuse_area.h"
#include "tests/support/umockdev_bus/umockdev_bus.h"

namespace {

using kd5510::host::DriverHost;
using kd5510::testing::UmockdevBus;

constexpr uint8_t kFirstAddress = 2;
constexpr uint8_t kSecondAddress = 3;
constexpr auto kWait = std::chrono::seconds(30);

template <typename Condition>
bool Eventually(Condition condition) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Frames the test sends through an adapter, from packets of its own pool.
class Frames {
 public:
  Frames() {
    NDIS_STATUS status;
    NdisAllocatePacketPool(&status, &packets_, 16, 16);
    NdisAllocateBufferPool(&status, &buffers_, 16);
  }
  // Every packet came back by now (the adapters halted).
  ~Frames() {
    for (PNDIS_PACKET packet : sent_) {
      PNDIS_BUFFER buffer = nullptr;
      NdisUnchainBufferAtFront(packet, &buffer);
      if (buffer != nullptr) NdisFreeBuffer(buffer);
      NdisFreePacket(packet);
    }
    NdisFreeBufferPool(buffers_);
    NdisFreePacketPool(packets_);
  }

  // `count` frames from `source` to `destination` through the adapter.
  void Send(NDIS_HANDLE adapter, const std::vector<UCHAR>& destination,
            const std::vector<UCHAR>& source, int count) {
    std::vector<PNDIS_PACKET> batch;
    for (int i = 0; i < count; ++i) {
      std::vector<uint8_t>& frame = bytes_.emplace_back(200 + 100 * i, static_cast<uint8_t>(i));
      std::copy(destination.begin(), destination.end(), frame.begin());
      std::copy(source.begin(), source.end(), frame.begin() + 6);
      frame[12] = 0x88;  // a type nothing in the path looks into
      frame[13] = 0xB5;
      NDIS_STATUS status;
      PNDIS_PACKET packet = nullptr;
      PNDIS_BUFFER buffer = nullptr;
      NdisAllocatePacket(&status, &packet, packets_);
      ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
      NdisAllocateBuffer(&status, &buffer, buffers_, frame.data(), static_cast<UINT>(frame.size()));
      ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
      NdisChainBufferAtFront(packet, buffer);
      batch.push_back(packet);
      sent_.push_back(packet);
    }
    NdisSendPackets(adapter, batch.data(), static_cast<UINT>(batch.size()));
  }

 private:
  NDIS_HANDLE packets_ = nullptr;
  NDIS_HANDLE buffers_ = nullptr;
  std::vector<PNDIS_PACKET> sent_;
  std::deque<std::vector<uint8_t>> bytes_;
};

class RealHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kd5510::testing::UmockdevActive()) {
      GTEST_SKIP() << "needs umockdev's preload library (libumockdev-preload.so.0)";
    }
    first_.SetEfuse(kd5510::testing::EfuseAreaWithMac("0A1B2C3D4E01"));
    second_.SetEfuse(kd5510::testing::EfuseAreaWithMac("0A1B2C3D4E02"));
    first_.PowerOn();
    second_.PowerOn();
    for (const char* name : {"dev", "state"}) {
      std::filesystem::create_directory(dirs_.Path() / name);
      std::filesystem::permissions(dirs_.Path() / name, std::filesystem::perms::owner_all);
    }
  }
  void TearDown() override {
    if (host_ != nullptr) {
      EXPECT_TRUE(host_->Stop()) << "the driver left something behind";
    }
    host_.reset();
    served_.reset();
  }

  bool Start(const std::string& capture = "", int bindings = 1) {
    served_ = std::make_unique<kd5510::ndis::ServedControlDevices>(Devices());
    kd5510::host::HostOptions options;
    options.usb = true;
    options.simulate = 0;
    options.binds.assign(static_cast<size_t>(bindings), kd5510::host::DefaultBinding());
    options.capture = capture;
    std::string error;
    host_ = DriverHost::Start(options, (dirs_.Path() / "state").string(), &error);
    EXPECT_NE(host_, nullptr) << error;
    return host_ != nullptr;
  }

  std::string Devices() const { return (dirs_.Path() / "dev").string(); }
  std::string Endpoint(unsigned slot) const {
    char name[16];
    std::snprintf(name, sizeof name, "/KDUSBNET%02X", slot);
    return Devices() + name;
  }

  std::vector<UCHAR> Query(unsigned chip, NDIS_OID oid, size_t length) {
    std::vector<UCHAR> buffer(length);
    kd5510::host::OidAnswer answer;
    std::string error;
    if (!host_->QueryOid(chip, oid, &buffer, &answer, &error) ||
        answer.status != NDIS_STATUS_SUCCESS) {
      return {};
    }
    buffer.resize(answer.bytesDone);
    return buffer;
  }
  uint64_t Counter(unsigned chip, NDIS_OID oid) {
    uint64_t value = 0;
    const std::vector<UCHAR> bytes = Query(chip, oid, 8);
    for (size_t i = bytes.size(); i > 0; --i) value = value << 8 | bytes[i - 1];
    return value;
  }
  bool Connected(unsigned chip) {
    const std::vector<UCHAR> state = Query(chip, OID_GEN_MEDIA_CONNECT_STATUS, 4);
    return state.size() == 4 && state[0] == 0;  // NdisMediaStateConnected
  }

  // Destroyed in this order from the bottom: the host before the bus, the
  // bus before the chips it serves, the cable last.
  kd5510::testing::TempDir dirs_;
  std::shared_ptr<kd5510::sim::Cable> cable_;
  kd5510::sim::Kd5510Chip first_;
  kd5510::sim::Kd5510Chip second_;
  UmockdevBus bus_;
  std::unique_ptr<kd5510::ndis::ServedControlDevices> served_;
  std::unique_ptr<DriverHost> host_;
};

TEST_F(RealHostTest, BoardsAreBoundAsTheyArriveAndTheToolDumpsOneThroughLibusb) {
  ASSERT_TRUE(bus_.Plug(first_, kFirstAddress, "kd_kernel_net"));
  ASSERT_TRUE(Start());
  // The board on the bus at start: Initialize ran, its control device is
  // served, and the kernel's driver let go of its interface.
  ASSERT_TRUE(Eventually([this] { return std::filesystem::exists(Endpoint(0)); }));
  ASSERT_NE(host_->Adapter(0), nullptr);
  EXPECT_EQ(bus_.Counts(kFirstAddress).detaches, 1u);
  EXPECT_FALSE(bus_.Counts(kFirstAddress).driverBound);

  // A board plugged in later arrives through hotplug.
  ASSERT_TRUE(bus_.Plug(second_, kSecondAddress));
  ASSERT_TRUE(Eventually([this] { return std::filesystem::exists(Endpoint(1)); }));
  ASSERT_NE(host_->Adapter(1), nullptr);

  const kd5510::testing::ProcessResult dump =
      kd5510::testing::RunProgram(KD5510EFUSE_PATH, {"dump", "--slot", "0", "--device-dir", Devices()});
  EXPECT_EQ(dump.code, 0) << dump.err;
  EXPECT_NE(dump.out.find("MAC:0A:1B:2C:3D:4E:01"), std::string::npos) << dump.out;
  EXPECT_NE(dump.out.find("VID:6A5D"), std::string::npos) << dump.out;

  EXPECT_TRUE(host_->Stop());
  // At the end each interface went back to the kernel driver that had it.
  EXPECT_TRUE(bus_.Counts(kFirstAddress).driverBound);
  EXPECT_EQ(bus_.Counts(kFirstAddress).attaches, 1u);
  EXPECT_TRUE(bus_.Counts(kSecondAddress).claimed.empty());
}

TEST_F(RealHostTest, FramesCrossBetweenTwoBoardsEachWayAndARemovalHaltsTheAdapter) {
  cable_ = kd5510::sim::ConnectChips(first_, second_);
  const std::string capture = (dirs_.Path() / "usb.pcap").string();
  ASSERT_TRUE(bus_.Plug(first_, kFirstAddress));
  ASSERT_TRUE(Start(capture));
  ASSERT_TRUE(Eventually([this] { return host_->Adapter(0) != nullptr; }));
  ASSERT_TRUE(bus_.Plug(second_, kSecondAddress));
  ASSERT_TRUE(Eventually([this] { return host_->Adapter(1) != nullptr; }));
  ASSERT_TRUE(Eventually([this] { return Connected(0) && Connected(1); }));
  const std::vector<UCHAR> a = Query(0, OID_802_3_CURRENT_ADDRESS, 6);
  const std::vector<UCHAR> b = Query(1, OID_802_3_CURRENT_ADDRESS, 6);
  ASSERT_EQ(a.size(), 6u);
  ASSERT_EQ(b.size(), 6u);
  ASSERT_NE(a, b);

  {
    // Every packet is back once the sender counted it sent.
    Frames frames;
    constexpr int kEachWay = 3;
    frames.Send(host_->Adapter(0)->MiniportAdapterHandle(), b, a, kEachWay);
    EXPECT_TRUE(Eventually([&] { return Counter(1, OID_GEN_RCV_OK) >= kEachWay; }));
    frames.Send(host_->Adapter(1)->MiniportAdapterHandle(), a, b, kEachWay);
    EXPECT_TRUE(Eventually([&] { return Counter(0, OID_GEN_RCV_OK) >= kEachWay; }));
    EXPECT_TRUE(Eventually([&] { return Counter(0, OID_GEN_XMIT_OK) == kEachWay; }));
    EXPECT_TRUE(Eventually([&] { return Counter(1, OID_GEN_XMIT_OK) == kEachWay; }));
  }

  // The second board is pulled while its receive transfers wait on the
  // bus: surprise removal, then Halt, and its control device goes.
  second_.Unplug();
  bus_.Unplug(kSecondAddress);
  EXPECT_TRUE(Eventually([this] { return host_->Adapter(1) == nullptr; }));
  EXPECT_TRUE(Eventually([this] { return !std::filesystem::exists(Endpoint(1)); }));
  EXPECT_NE(host_->Adapter(0), nullptr);
  EXPECT_TRUE(host_->Stop());

  if (!kd5510::testing::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  // The capture shows the real bus: the boards at their bus addresses, the
  // pulled board's receive transfers ended as gone (-ENODEV).
  const std::string listing = kd5510::testing::TsharkListing(capture);
  EXPECT_TRUE(kd5510::testing::ListingHasFrameWith(listing, {"Device: 2", "URB type: URB_COMPLETE ('C')", "URB transfer type: URB_BULK (0x03)", "Endpoint: 0x81"}));
  EXPECT_TRUE(kd5510::testing::ListingHasFrameWith(listing, {"Device: 3", "URB status: No such device (-ENODEV) (-19)"}));
}

TEST_F(RealHostTest, ABoardWhoseInitializeFailsOnAStallGoesBackToItsKernelDriver) {
  // Every PHY access stalls on the board: the driver's Initialize fails.
  kd5510::sim::StallRule stall = kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_PHY_ACCESS);
  stall.count = 1000;
  first_.AddStallRule(stall);
  ASSERT_TRUE(bus_.Plug(first_, kFirstAddress, "kd_kernel_net"));
  ASSERT_TRUE(Start());
  ASSERT_TRUE(Eventually([this] { return bus_.Counts(kFirstAddress).attaches == 1; }));
  const kd5510::testing::UsbdevfsCounts counts = bus_.Counts(kFirstAddress);
  EXPECT_EQ(counts.detaches, 1u);
  EXPECT_TRUE(counts.driverBound);
  EXPECT_TRUE(counts.claimed.empty());
  EXPECT_EQ(host_->Adapter(0), nullptr);
  EXPECT_FALSE(std::filesystem::exists(Endpoint(0)));
}

TEST_F(RealHostTest, ABoardBoundTwiceOverIsOpenedAndConfiguredOnce) {
  ASSERT_TRUE(bus_.Plug(first_, kFirstAddress));
  ASSERT_TRUE(Start("", 2));
  ASSERT_TRUE(Eventually([this] { return host_->Adapter(0) != nullptr; }));
  // Reports come in order: once the next board has its adapter, anything
  // reported of the first one has been handled.
  ASSERT_TRUE(bus_.Plug(second_, kSecondAddress));
  ASSERT_TRUE(Eventually([this] { return host_->Adapter(1) != nullptr; }));
  EXPECT_EQ(bus_.Counts(kFirstAddress).configurations, 1u);
  EXPECT_EQ(bus_.Counts(kSecondAddress).claimed, std::set<unsigned>{0});
  EXPECT_EQ(host_->Adapter(2), nullptr);
}

}  // namespace
