// The driver's control devices end to end: requests over the control
// endpoint reach the device-control handler, become one chip access each
// (or none), and are refused by the handler's rules.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "common/control_codes.h"
#include "driver/control/adapter_state.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/process/files.h"
#include "tests/support/served_host/served_host.h"

namespace {

using kd5510::testing::EndpointClient;
using kd5510::testing::Le32Bytes;
using kd5510::testing::PathExists;
using kd5510::testing::Reply;
using kd5510::testing::RequestTraffic;
using kd5510::testing::ServedHost;
using kd5510::kernel::testing::VerifierGuard;

// Sends device-control requests to a served host and checks both ends: the reply the client gets
// and the control transfers the simulated chip logged. The fixture serves one chip, turns its log
// on and offers Send, which opens a connection for each request. Tests that need several requests
// on one connection, or an unplug while it is open, keep a client of their own. Some tests also
// set the adapter's flags or power state directly, and must put them back before the host is torn
// down.
constexpr uint32_t kCodeAfterTable = 0x90002048 + 4;  // function 0x813

// Takes `a` by value so that calls can be nested, as in address, then length, then data.
std::vector<uint8_t> Concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class ControlDeviceTest : public ::testing::Test {
 protected:
  ControlDeviceTest() {
    // Not an ASSERT, because gtest's fatal assertions cannot be used in a constructor.
    EXPECT_TRUE(served_.Started());
    served_.Chip(0).SetControlLog(true);
  }

  // Uses EXPECT for the connection, since a fatal assertion needs a function that returns void.
  Reply Send(uint32_t code, const std::vector<uint8_t>& input, uint32_t outputLength) {
    EndpointClient client;
    EXPECT_TRUE(client.Connect(served_.Endpoint(0)));
    return client.Request(code, input, outputLength);
  }

  // Declared before the host, so it is constructed first and destroyed last, and spans the host's
  // whole life including its teardown.
  VerifierGuard guard_;
  ServedHost served_{1};
};

// Holds only what differs between the cases; zero information, no output and no traffic are
// required of them all.
struct NoTransferCase {
  const char* name;
  uint32_t code;
  std::vector<uint8_t> input;
  uint32_t outputLength;
  NTSTATUS status;
};

TEST_F(ControlDeviceTest, RequestsThatMakeNoTransfer) {
  // The function number sits in bits 2 to 13 of a control code: 0x90002048 holds 0x812, so adding
  // 4 gives 0x813. Each refused case breaks one rule. The 65536-byte read has an output buffer of
  // that size, so only its length can be at fault: a setup packet's wLength has 16 bits and ends
  // at 65535. The memory write announces 8 bytes and brings 4.
  const std::vector<NoTransferCase> cases = {
      {"probe", kd5510::IOCTL_PROBE, {}, 0, STATUS_SUCCESS},
      {"probe with buffers", kd5510::IOCTL_PROBE, Le32Bytes(7), 16, STATUS_SUCCESS},
      {"function 0x813", kCodeAfterTable, Le32Bytes(0x40000034), 4, STATUS_INVALID_DEVICE_REQUEST},
      {"register read, short input", kd5510::IOCTL_READ_VENDOR_REG, {0x34, 0x00}, 4,
       STATUS_BUFFER_TOO_SMALL},
      {"register read, short output", kd5510::IOCTL_READ_VENDOR_REG, Le32Bytes(0x40000034), 3,
       STATUS_BUFFER_TOO_SMALL},
      {"efuse write, no data", kd5510::IOCTL_WRITE_EFUSE, Le32Bytes(2), 0,
       STATUS_BUFFER_TOO_SMALL},
      {"memory read longer than its output", kd5510::IOCTL_READ_MEMORY,
       Concat(Le32Bytes(0x40), Le32Bytes(64)), 32, STATUS_BUFFER_TOO_SMALL},
      {"memory read over 65535", kd5510::IOCTL_READ_MEMORY,
       Concat(Le32Bytes(0), Le32Bytes(65536)), 65536, STATUS_INVALID_PARAMETER},
      {"memory write with less data than its length", kd5510::IOCTL_WRITE_MEMORY,
       Concat(Concat(Le32Bytes(0xFFF), Le32Bytes(8)), Le32Bytes(0)), 0, STATUS_BUFFER_TOO_SMALL},
  };
  for (const NoTransferCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = Send(c.code, c.input, c.outputLength);
    // A refusal must still arrive as a reply; a connection that merely closed would not count as
    // one.
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.status, static_cast<uint32_t>(c.status));
    EXPECT_EQ(reply.information, 0u);
    EXPECT_TRUE(reply.output.empty());
    // Looked at after each case, so that a stray transfer is reported under the name of the
    // request that caused it.
    EXPECT_TRUE(RequestTraffic(served_.Chip(0)).empty());
  }
}

TEST_F(ControlDeviceTest, RequestsBecomeOneTransferEach) {
  std::vector<std::string> debug;
  std::mutex debugLock;
  // The sink may be called from a thread of the host, hence the lock. It refers to locals of this
  // test, so the previous sink has to be back before they go.
  auto previous = kd5510::kernel::SetDebugSink([&](ULONG, std::string_view message) {
    std::lock_guard<std::mutex> lock(debugLock);
    debug.emplace_back(message);
  });

  EndpointClient client;
  ASSERT_TRUE(client.Connect(served_.Endpoint(0)));
  Reply reply = client.Request(kd5510::IOCTL_WRITE_VENDOR_REG,
                               Concat(Le32Bytes(0x40000100), Le32Bytes(0x12345678)), 0);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(reply.information, 0u);

  reply = client.Request(kd5510::IOCTL_READ_VENDOR_REG, Le32Bytes(0x40000100), 4);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(reply.information, 4u);
  // The value 0x12345678 comes back lowest byte first, in the order it was written.
  EXPECT_EQ(reply.output, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));

  // Bytes 2-3 of a register read are ignored.
  reply = client.Request(kd5510::IOCTL_READ_REG32, {0x10, 0xC0, 0xAA, 0xBB}, 4);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(reply.information, 4u);

  reply = client.Request(kd5510::IOCTL_WRITE_MEMORY,
                         Concat(Concat(Le32Bytes(0xFFF), Le32Bytes(4)), {1, 2, 3, 4}), 0);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));

  const std::vector<kd5510::sim::ControlRecord> traffic = RequestTraffic(served_.Chip(0));
  // Fatal, because the loop below indexes the four expected packets by the number of transfers
  // logged.
  ASSERT_EQ(traffic.size(), 4u);
  // Request type 0x40 is a vendor request to the device and 0xC0 one from it. The register address
  // is split over two fields: 0x40000100 goes out as wValue 0x0100 and wIndex 0x4000. The third
  // packet's wValue 0xC010 is made of the first two input bytes, 10 C0, with nothing of the AA BB
  // after them. Memory address 0xFFF shows in the low 12 bits of 0x6FFF.
  const kd5510::UsbSetupPacket expected[] = {
      {0x40, 0xB9, 0x0100, 0x4000, 4},
      {0xC0, 0xB8, 0x0100, 0x4000, 4},
      {0xC0, 0x05, 0xC010, 0x0100, 4},
      {0x40, 0x05, 0x6FFF, 0x010F, 4},
  };
  for (size_t i = 0; i < traffic.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(traffic[i].setup.bmRequestType, expected[i].bmRequestType);
    EXPECT_EQ(traffic[i].setup.bRequest, expected[i].bRequest);
    EXPECT_EQ(traffic[i].setup.wValue, expected[i].wValue);
    EXPECT_EQ(traffic[i].setup.wIndex, expected[i].wIndex);
    EXPECT_EQ(traffic[i].setup.wLength, expected[i].wLength);
  }
  // The two writes carry data to the chip, which must be the input bytes after the address, or
  // after address and length, unchanged.
  EXPECT_EQ(traffic[0].data, (std::vector<uint8_t>{0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(traffic[3].data, (std::vector<uint8_t>{1, 2, 3, 4}));

  kd5510::kernel::SetDebugSink(std::move(previous));
  std::lock_guard<std::mutex> lock(debugLock);
  // Comparing the whole list shows that the memory write printed this one line, address in hex,
  // and that the register requests printed none.
  EXPECT_EQ(debug, (std::vector<std::string>{"addr:fff, length:4\r\n"}));
}

TEST_F(ControlDeviceTest, RequestsDuringResetOrHaltAreRefused) {
  // A count the refused requests kept would hold the Halt at the end.
  PADAPTER_CONTEXT adapter = served_.Context(0);
  ASSERT_NE(adapter, nullptr);
  // Each flag is tried alone, so either one has to be enough to refuse the request.
  for (ULONG flag : {ADAPTER_FLAG_RESET_IN_PROGRESS, ADAPTER_FLAG_HALT_IN_PROGRESS}) {
    SCOPED_TRACE(flag);
    SetAdapterFlag(adapter, flag);
    const Reply reply = Send(kd5510::IOCTL_READ_VENDOR_REG, Le32Bytes(0x40000034), 4);
    // Cleared ahead of the assertions: a fatal one leaves the test at once and would otherwise
    // leave the flag set for the teardown.
    ClearAdapterFlag(adapter, flag);
    ASSERT_TRUE(reply.received);
    EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_INVALID_DEVICE_REQUEST));
    EXPECT_EQ(reply.information, 0u);
    EXPECT_TRUE(RequestTraffic(served_.Chip(0)).empty());
  }
}

TEST_F(ControlDeviceTest, ARequestInALowPowerStateStillGoesOut) {
  PADAPTER_CONTEXT adapter = served_.Context(0);
  ASSERT_NE(adapter, nullptr);
  constexpr ULONG kD3 = 4;
  // Sets only the field, without a real power change; the atomic store is there because threads of
  // the host may read it meanwhile. D0 is put back before anything is asserted.
  __atomic_store_n(&adapter->DevicePowerState, kD3, __ATOMIC_SEQ_CST);
  const Reply reply = Send(kd5510::IOCTL_READ_EFUSE, Le32Bytes(2), 4);
  __atomic_store_n(&adapter->DevicePowerState, ADAPTER_POWER_D0, __ATOMIC_SEQ_CST);
  EXPECT_EQ(reply.status, static_cast<uint32_t>(STATUS_SUCCESS));
  EXPECT_EQ(reply.information, 4u);
  const std::vector<kd5510::sim::ControlRecord> traffic = RequestTraffic(served_.Chip(0));
  ASSERT_EQ(traffic.size(), 1u);
  EXPECT_EQ(traffic[0].setup.bRequest, kd5510::REQ_EFUSE);
  // The offset 2 from the request's input arrives as wValue.
  EXPECT_EQ(traffic[0].setup.wValue, 2);
}

TEST_F(ControlDeviceTest, UnplugRemovesTheEndpointAndEndsOpenConnections) {
  EndpointClient client;
  ASSERT_TRUE(client.Connect(served_.Endpoint(0)));
  // Shows that the connection worked before the unplug, so its later failure is due to the unplug.
  ASSERT_EQ(client.Request(kd5510::IOCTL_PROBE, {}, 0).status,
            static_cast<uint32_t>(STATUS_SUCCESS));

  std::string error;
  ASSERT_TRUE(served_.Host().Unplug(0, &error)) << error;
  EXPECT_FALSE(PathExists(served_.Endpoint(0)));
  // The open connection fails plainly: no reply, and nothing reaches a chip.
  const Reply reply = client.Request(kd5510::IOCTL_PROBE, {}, 0);
  EXPECT_FALSE(reply.received);
  EndpointClient late;
  // With the endpoint gone from the file system a new client fails at connect, where the old one
  // fails at its request.
  EXPECT_FALSE(late.Connect(served_.Endpoint(0)));
}

// Seventeen adapters: sixteen slots. The adapter without a slot halting
// must leave slot 00 alone; a slot freed by Halt goes to the next adapter.
TEST(ControlDeviceSlots, SeventeenthAdapterHasNoControlDeviceAndFreedSlotsAreReused) {
  VerifierGuard guard;
  ServedHost served(17);
  ASSERT_TRUE(served.Started());
  // Adapters take slots in the order of their chips, so chip n has slot n for 0 to 15.
  for (unsigned slot = 0; slot < 16; ++slot) {
    EXPECT_TRUE(PathExists(served.Endpoint(slot))) << slot;
    ASSERT_NE(served.Context(slot), nullptr);
    EXPECT_EQ(served.Context(slot)->SlotIndex, slot);
  }
  EXPECT_FALSE(PathExists(served.Endpoint(16)));
  // The seventeenth adapter does exist and run; it lacks only the endpoint.
  ASSERT_NE(served.Context(16), nullptr);

  std::string error;
  // Halts the adapter that has no slot; the probe that follows shows that slot 0 still answers.
  ASSERT_TRUE(served.Host().Unplug(16, &error)) << error;
  EndpointClient client;
  ASSERT_TRUE(client.Connect(served.Endpoint(0)));
  EXPECT_EQ(client.Request(kd5510::IOCTL_PROBE, {}, 0).status,
            static_cast<uint32_t>(STATUS_SUCCESS));
  client.Close();

  ASSERT_TRUE(served.Host().Unplug(0, &error)) << error;
  EXPECT_FALSE(PathExists(served.Endpoint(0)));
  // Slot 0 is the only free one now, so chip 16 must get it; from here on chip number and slot
  // number differ.
  ASSERT_TRUE(served.Host().Plug(16, &error)) << error;
  ASSERT_NE(served.Context(16), nullptr);
  EXPECT_EQ(served.Context(16)->SlotIndex, 0u);

  // KDUSBNET00 now reaches chip 16.
  served.Chip(16).SetControlLog(true);
  ASSERT_TRUE(client.Connect(served.Endpoint(0)));
  EXPECT_EQ(client.Request(kd5510::IOCTL_READ_VENDOR_REG, Le32Bytes(0x40000034), 4).status,
            static_cast<uint32_t>(STATUS_SUCCESS));
  // The read went to endpoint 0, so its transfer in chip 16's log proves that the slot leads to
  // the new adapter.
  EXPECT_EQ(RequestTraffic(served.Chip(16)).size(), 1u);
}

}  // namespace
