// Driver entry and the adapter lifecycle in the miniport host: the medium
// array, Initialize failing at each step, Reset, and Halt's first write.
#include <gtest/gtest.h>

#include "common/chip_access.h"
#include "driver/control/adapter_state.h"
#include "platform/ndis/pool_tags.h"
#include "tests/driver_control/fake_usb_device.h"
#include "tests/driver_control/lifecycle_fixture.h"

namespace {

using driver_test::Answer;
using driver_test::DriverHost;
using driver_test::SeenTransfer;
using kd5510::ndis::MiniportAdapter;
namespace kernel = kd5510::kernel;

class LifecycleTest : public ::testing::Test {
 protected:
  kernel::testing::VerifierGuard guard_;
  driver_test::FakeUsbDevice lower_;
  DriverHost driver_;
};

TEST_F(LifecycleTest, DriverEntryRegistersTheSevenHandlersOfVersion50) {
  const NDIS50_MINIPORT_CHARACTERISTICS& c = driver_.Host().Characteristics();
  EXPECT_EQ(c.MajorNdisVersion, 5);
  EXPECT_EQ(c.MinorNdisVersion, 0);
  EXPECT_EQ(c.HaltHandler, &MiniportHalt);
  EXPECT_EQ(c.InitializeHandler, &MiniportInitialize);
  EXPECT_EQ(c.ResetHandler, &MiniportReset);
  EXPECT_NE(c.QueryInformationHandler, nullptr);
  EXPECT_NE(c.SetInformationHandler, nullptr);
  EXPECT_NE(c.ReturnPacketHandler, nullptr);
  EXPECT_NE(c.SendPacketsHandler, nullptr);
  EXPECT_EQ(c.CheckForHangHandler, nullptr);
  EXPECT_EQ(c.SendHandler, nullptr);
  EXPECT_EQ(c.TransferDataHandler, nullptr);
  EXPECT_EQ(c.ISRHandler, nullptr);
  EXPECT_EQ(c.ReconfigureHandler, nullptr);
  EXPECT_EQ(c.AllocateCompleteHandler, nullptr);
  EXPECT_EQ(c.CoCreateVcHandler, nullptr);
  EXPECT_EQ(c.CoRequestHandler, nullptr);
}

struct MediumCase {
  std::vector<NDIS_MEDIUM> media;
  NDIS_STATUS status;
  UINT selected;
};

TEST_F(LifecycleTest, MediumArrayCases) {
  const MediumCase cases[] = {
      {{}, NDIS_STATUS_UNSUPPORTED_MEDIA, 0},
      {{NdisMedium802_5, NdisMediumFddi}, NDIS_STATUS_UNSUPPORTED_MEDIA, 0},
      {{NdisMedium802_3}, NDIS_STATUS_SUCCESS, 0},
      {{NdisMediumWan, NdisMedium802_3}, NDIS_STATUS_SUCCESS, 1},
      {{NdisMediumWan, NdisMedium802_3, NdisMedium802_3}, NDIS_STATUS_SUCCESS, 1},
  };
  unsigned chip = 0;
  for (const MediumCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "case " << chip);
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver_.Add(lower_.Device(), chip++, &adapter, c.media), c.status);
    if (c.status != NDIS_STATUS_SUCCESS) {
      EXPECT_TRUE(lower_.Seen().empty()) << "a refused medium must not reach the device";
      continue;
    }
    EXPECT_EQ(adapter->SelectedMediumIndex(), c.selected);
    EXPECT_EQ(adapter->AttributeFlags(), NDIS_ATTRIBUTE_DESERIALIZE);
    EXPECT_EQ(adapter->CheckForHangSeconds(), 0u);
    EXPECT_EQ(adapter->InterfaceType(), NdisInterfaceInternal);
    EXPECT_TRUE(adapter->ShutdownHandlerRegistered());
    PADAPTER_CONTEXT context = DriverHost::Context(adapter);
    EXPECT_EQ(context->NextDeviceObject, lower_.Device());
    EXPECT_EQ(context->DevicePowerState, ADAPTER_POWER_D0);
    EXPECT_TRUE(AdapterFlagSet(context, ADAPTER_FLAG_MEDIA_DISCONNECTED));
    EXPECT_TRUE(AdapterFlagSet(context, ADAPTER_FLAG_LOOKASIDE_READY));
    driver_.Host().HaltAdapter(adapter);
  }
  EXPECT_TRUE(driver_.Host().Unload());
}

// Each fault stops Initialize at another step; whatever was set up by then
// must be gone again, threads included.
struct FaultCase {
  const char* step;
  void (*arm)();
  NDIS_STATUS status;
};

TEST_F(LifecycleTest, InitializeFailingAtEachStepLeavesNothingBehind) {
  const FaultCase cases[] = {
      {"context", [] { kernel::FailNthPoolAllocation(1, kernel::PoolTag("VMIN")); },
       NDIS_STATUS_FAILURE},
      {"packet pool",
       [] { kernel::FailNthPoolAllocation(1, kd5510::ndis::kPacketPoolTag); },
       NDIS_STATUS_RESOURCES},
      {"buffer pool",
       [] { kernel::FailNthPoolAllocation(1, kd5510::ndis::kBufferPoolTag); },
       NDIS_STATUS_RESOURCES},
      {"link poll thread", [] { kernel::FailNthThreadCreation(1); }, NDIS_STATUS_FAILURE},
      {"receive thread", [] { kernel::FailNthThreadCreation(2); }, NDIS_STATUS_FAILURE},
  };
  unsigned chip = 0;
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.step);
    c.arm();
    MiniportAdapter* adapter = nullptr;
    EXPECT_EQ(driver_.Add(lower_.Device(), chip++, &adapter), c.status);
    EXPECT_EQ(adapter, nullptr);
    kernel::ClearFaults();
    EXPECT_EQ(lower_.Pending(), 0u);
  }
  // Unload compares the ledger with the one before the driver's load:
  // pool, IRPs, threads and handles.
  EXPECT_TRUE(driver_.Host().Unload());
}

TEST_F(LifecycleTest, ResetSucceedsWithoutAddressingResetUnlessOneIsRunning) {
  MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(driver_.Add(lower_.Device(), 0, &adapter), NDIS_STATUS_SUCCESS);
  PADAPTER_CONTEXT context = DriverHost::Context(adapter);
  const size_t transfersBefore = lower_.Seen().size();

  BOOLEAN addressingReset = TRUE;
  EXPECT_EQ(driver_.Host().ResetAdapter(adapter, &addressingReset), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(addressingReset, FALSE);
  EXPECT_FALSE(AdapterFlagSet(context, ADAPTER_FLAG_RESET_IN_PROGRESS));

  // Another reset still running.
  SetAdapterFlag(context, ADAPTER_FLAG_RESET_IN_PROGRESS);
  addressingReset = TRUE;
  EXPECT_EQ(driver_.Host().ResetAdapter(adapter, &addressingReset),
            NDIS_STATUS_RESET_IN_PROGRESS);
  EXPECT_EQ(addressingReset, TRUE);
  EXPECT_TRUE(AdapterFlagSet(context, ADAPTER_FLAG_RESET_IN_PROGRESS))
      << "the running reset still owns the flag";
  ClearAdapterFlag(context, ADAPTER_FLAG_RESET_IN_PROGRESS);

  EXPECT_EQ(lower_.Seen().size(), transfersBefore) << "a reset does not touch the chip";
  driver_.Host().HaltAdapter(adapter);
}

TEST_F(LifecycleTest, HaltWritesTheHaltValueAndGoesOnWhenTheWriteFails) {
  MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(driver_.Add(lower_.Device(), 0, &adapter), NDIS_STATUS_SUCCESS);
  lower_.SetAnswerer([](const SeenTransfer&) { return Answer{STATUS_DEVICE_NOT_CONNECTED, {}}; });
  const size_t before = lower_.Seen().size();

  driver_.Host().HaltAdapter(adapter);

  const std::vector<SeenTransfer> seen = lower_.Seen();
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_EQ(seen.back().bmRequestType, 0x40);
  EXPECT_EQ(seen.back().bRequest, kd5510::REQ_REGISTER);
  EXPECT_EQ(seen.back().wValue, kd5510::REG_MAC_CONTROL);
  EXPECT_EQ(seen.back().OutData, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04}));
  EXPECT_TRUE(driver_.Host().Unload());
}

}  // namespace
