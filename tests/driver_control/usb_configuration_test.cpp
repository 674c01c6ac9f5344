// The USB configuration at Initialize against the chip model: the pipes
// for the descriptor shapes the chip can take, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/chip_access.h"
#include "driver/control/usb_transfer.h"
#include "platform/usb/usb.h"
#include "tests/driver_control/capture_reader.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace {

using driver_test::ChipBench;
using driver_test::MiniportBench;
using kd5510::ndis::MiniportAdapter;
using kd5510::usb::TransferEvent;
using kd5510::usb::TransferStage;
using kd5510::usb::TransferType;
namespace kernel = kd5510::kernel;

// Only the endpoint list is replaced; the rest of the options keep their defaults.
kd5510::sim::ChipOptions WithEndpoints(std::vector<uint8_t> endpoints) {
  kd5510::sim::ChipOptions options;
  options.layout.endpoints = std::move(endpoints);
  return options;
}

// The endpoint a bulk-out transfer on `pipe` reaches, as the bus shows it;
// 0 when it reached none.
uint8_t EndpointOfBulkOutPipe(ChipBench& bench, PADAPTER_CONTEXT adapter, USBD_PIPE_HANDLE pipe) {
  uint8_t frame[60] = {};
  URB urb{};
  urb.UrbBulkOrInterruptTransfer.Hdr.Length = sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
  urb.UrbBulkOrInterruptTransfer.Hdr.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;
  urb.UrbBulkOrInterruptTransfer.PipeHandle = pipe;
  // The direction-in bit is left out, which makes this an OUT transfer.
  urb.UrbBulkOrInterruptTransfer.TransferFlags = USBD_SHORT_TRANSFER_OK;
  urb.UrbBulkOrInterruptTransfer.TransferBuffer = frame;
  urb.UrbBulkOrInterruptTransfer.TransferBufferLength = sizeof(frame);
  // Counted before the submit, so the scan below skips bulk OUT events logged earlier.
  const size_t before = bench.Events().size();
  // The returned status is dropped; the bus events alone decide the answer.
  SubmitUrbSync(adapter, &urb);
  const std::vector<TransferEvent> events = bench.Events();
  // The receive path's bulk-in transfers run meanwhile; look at OUT only.
  for (size_t i = before; i < events.size(); ++i) {
    // Bit 7 of an endpoint address marks IN: 0x81 & 0x80 is nonzero and is skipped, while 0x02
    // passes and is returned.
    if (events[i].type == TransferType::Bulk && !(events[i].endpoint & 0x80)) {
      return events[i].endpoint;
    }
  }
  // Endpoint 0 is the control endpoint, so 0 can't be mistaken for a bulk OUT address.
  return 0;
}

class UsbConfigurationTest : public ::testing::Test {
 protected:
  // As a fixture member it outlives the benches, which are locals of the test bodies.
  kernel::testing::VerifierGuard guard_;
};

// One descriptor shape, with endpoint addresses in descriptor order, and the pipes expected from
// it.
struct PipeCase {
  const char* name;
  std::vector<uint8_t> endpoints;
  bool interruptPipe;
  uint8_t bulkOutEndpoint;  // where BulkOutPipe leads
};

TEST_F(UsbConfigurationTest, PipesFollowTheFirstThreeEndpointsInAnyOrder) {
  const PipeCase cases[] = {
      {"in, out, interrupt", {0x81, 0x02, 0x83}, true, 0x02},
      {"interrupt, out, in", {0x83, 0x02, 0x81}, true, 0x02},
      {"out, interrupt, in", {0x02, 0x83, 0x81}, true, 0x02},
      {"two endpoints", {0x81, 0x02}, false, 0x02},
      // The fourth pipe is not looked at: the second bulk OUT endpoint, 0x02,
      // does not replace the third, 0x04.
      {"four endpoints", {0x81, 0x83, 0x04, 0x02}, true, 0x04},
  };
  for (const PipeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh chip and driver. The bench is declared first so that it is destroyed
    // last, after the driver stacked on its lower device.
    ChipBench bench(WithEndpoints(c.endpoints));
    MiniportBench driver;
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
    PADAPTER_CONTEXT context = MiniportBench::Context(adapter);

    EXPECT_NE(context->BulkInPipe, nullptr);
    EXPECT_NE(context->BulkOutPipe, nullptr);
    EXPECT_NE(context->BulkInPipe, context->BulkOutPipe);
    EXPECT_EQ(context->InterruptPipe != nullptr, c.interruptPipe);
    // A pipe handle does not show its endpoint, so a real transfer is sent to see where it
    // arrives.
    EXPECT_EQ(EndpointOfBulkOutPipe(bench, context, context->BulkOutPipe), c.bulkOutEndpoint);
    // The adapter is halted while the driver and the chip still exist; both go away at the end of
    // the iteration.
    driver.Host().HaltAdapter(adapter);
  }
}

// Bits 5 and 6 of bmRequestType hold the request type, 0 for standard. A vendor read has 0xC0 &
// 0x60 = 0x40, so it does not match even when its bRequest equals the standard code.
bool IsStandard(const kd5510::sim::ControlRecord& r, uint8_t request) {
  return (r.setup.bmRequestType & 0x60) == 0 && r.setup.bRequest == request;
}

TEST_F(UsbConfigurationTest, AConfigurationWithoutAnInterfaceIsRefused) {
  kd5510::sim::ChipOptions options;
  options.layout.hasInterface = false;
  ChipBench bench(options);
  // Logging starts before Add so that the log covers the whole failed initialization.
  bench.Chip().SetControlLog(true);
  MiniportBench driver;
  MiniportAdapter* adapter = nullptr;
  EXPECT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_FAILURE);

  const std::vector<kd5510::sim::ControlRecord> log = bench.Chip().TakeControlLog();
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const kd5510::sim::ControlRecord& r) {
    return IsStandard(r, USB_REQUEST_SET_CONFIGURATION);
  })) << "nothing may be selected from an absent interface";
  EXPECT_TRUE(driver.Host().Unload());
}

TEST_F(UsbConfigurationTest, AStalledRemoteWakeupFailsBeforeAnyDescriptorIsRead) {
  kd5510::testing::TempDir dir;
  const std::string path = dir.File("start.pcap").string();
  std::string error;
  std::unique_ptr<kd5510::usb::UsbCapture> capture = kd5510::usb::UsbCapture::Create(path, &error);
  // The bench below takes the raw pointer, so the capture must exist first and is declared outside
  // the inner scope to outlive it.
  ASSERT_NE(capture, nullptr) << error;
  {
    kd5510::sim::ChipOptions options;
    options.stallRemoteWakeup = true;
    ChipBench bench(options, capture.get());
    MiniportBench driver;
    MiniportAdapter* adapter = nullptr;
    EXPECT_EQ(driver.Add(bench.Lower(), 0, &adapter), NDIS_STATUS_FAILURE);
    EXPECT_TRUE(driver.Host().Unload());
  }

  // The SET_FEATURE(DEVICE_REMOTE_WAKEUP) submission, its stall, and
  // nothing after it.
  const std::vector<driver_test::CapturedRecord> records = driver_test::ReadCapture(path);
  // Exactly two records also rules out later descriptor reads, and stopping here on a mismatch
  // protects the indexing below.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event, 'S');
  // In usbmon records a setup flag of 0 means that the setup bytes are present.
  EXPECT_EQ(records[0].setupFlag, 0);
  // Standard request to the device, host to device; wValue is 0x0001 stored low byte first, with
  // wIndex and wLength both 0.
  const uint8_t setFeature[8] = {0x00, USB_REQUEST_SET_FEATURE, 0x01, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(records[0].setup, setFeature, 8), 0);
  EXPECT_EQ(records[1].event, 'C');
  EXPECT_EQ(records[1].status, -32) << "a stall is recorded as -EPIPE";
}

}  // namespace
