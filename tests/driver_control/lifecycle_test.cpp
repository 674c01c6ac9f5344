// Driver entry and the adapter lifecycle in the miniport host: the medium
// array, Initialize failing at each step, Reset, and Halt's first write.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "common/chip_access.h"
#include "driver/control/adapter_state.h"
#include "driver/miniport/miniport.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/pool_tags.h"
#include "platform/usb/usb_descriptors.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace {

using driver_test::MiniportBench;
using driver_test::SeenTransfer;
using kd5510::ndis::MiniportAdapter;
namespace kernel = kd5510::kernel;

// Every test gets its own verifier guard, simulated chip and miniport host from this fixture. A
// test starts an adapter with Add on the bench's lower device, looks at the adapter context or at
// the transfers the filter saw, and halts the adapter again. Where a test ends with Unload, that
// call must return true, which also shows that the start and the halt, or the failed start, left
// nothing allocated.
class LifecycleTest : public ::testing::Test {
 protected:
  // Takes a keyword out of chip 0's registry key.
  void RemoveKeyword(const std::string& keyword) {
    std::string contents;
    ASSERT_EQ(kd5510::ndis::ReadRegistryFile(driver_.RegistryFile(0), &contents), NDIS_STATUS_SUCCESS);
    std::string kept;
    std::istringstream lines(contents);
    for (std::string line; std::getline(lines, line);) {
      // The match has to begin at position 0 and include the equals sign, so removing
      // "FlowControl" drops "FlowControl=3" but keeps a line whose keyword merely starts with the
      // same letters. Kept lines get their newline back because getline strips it.
      if (line.rfind(keyword + "=", 0) != 0) kept += line + "\n";
    }
    ASSERT_EQ(kd5510::ndis::WriteRegistryFile(driver_.RegistryFile(0), kept), NDIS_STATUS_SUCCESS);
  }

  // Members are destroyed in reverse order: the driver host goes first, then the chip it talks to,
  // and the guard last. Keep this order, or an adapter could outlive its device.
  kernel::testing::VerifierGuard guard_;
  driver_test::ChipBench bench_;
  MiniportBench driver_;
};

// Halt, Initialize and Reset are compared with the driver's own functions, while the other four
// handlers are only required to be present.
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
  // These entries must stay null, since a host takes a non-null pointer for a handler it may call.
  // Sends go through SendPacketsHandler, so SendHandler has no part to play.
  EXPECT_EQ(c.CheckForHangHandler, nullptr);
  EXPECT_EQ(c.SendHandler, nullptr);
  EXPECT_EQ(c.TransferDataHandler, nullptr);
  EXPECT_EQ(c.ISRHandler, nullptr);
  EXPECT_EQ(c.ReconfigureHandler, nullptr);
  EXPECT_EQ(c.AllocateCompleteHandler, nullptr);
  EXPECT_EQ(c.CoCreateVcHandler, nullptr);
  EXPECT_EQ(c.CoRequestHandler, nullptr);
}

// `selected` is compared only when `status` is success; in the refused cases its 0 is just a
// filler.
struct MediumCase {
  std::vector<NDIS_MEDIUM> media;
  NDIS_STATUS status;
  UINT selected;
};

TEST_F(LifecycleTest, MediumArrayCases) {
  // The driver has to report the index of the first 802.3 entry. With Wan, 802_3, 802_3 that is 1,
  // not 2, and an empty array is refused like one without Ethernet. The refused cases stand first
  // on purpose: the filter's log keeps growing, so after a successful start it would no longer be
  // empty.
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
    // The number moves on even when the start is refused, so each case has its own registry key,
    // while the lower device is the same for all of them.
    ASSERT_EQ(driver_.Add(bench_.Lower(), chip++, &adapter, c.media), c.status);
    if (c.status != NDIS_STATUS_SUCCESS) {
      EXPECT_TRUE(bench_.Filter().Seen().empty()) << "a refused medium must not reach the device";
      continue;
    }
    EXPECT_EQ(adapter->SelectedMediumIndex(), c.selected);
    EXPECT_EQ(adapter->AttributeFlags(), NDIS_ATTRIBUTE_DESERIALIZE);
    EXPECT_EQ(adapter->CheckForHangSeconds(), 0u);
    EXPECT_EQ(adapter->InterfaceType(), NdisInterfaceInternal);
    EXPECT_TRUE(adapter->ShutdownHandlerRegistered());
    PADAPTER_CONTEXT context = MiniportBench::Context(adapter);
    EXPECT_EQ(context->NextDeviceObject, bench_.Lower());
    EXPECT_NE(context->BulkInPipe, nullptr);
    EXPECT_EQ(context->DevicePowerState, ADAPTER_POWER_D0);
    EXPECT_TRUE(AdapterFlagSet(context, ADAPTER_FLAG_MEDIA_DISCONNECTED));
    EXPECT_TRUE(AdapterFlagSet(context, ADAPTER_FLAG_LOOKASIDE_READY));
    // The halt belongs inside the loop because the next case starts on the same lower device.
    driver_.Host().HaltAdapter(adapter);
  }
  EXPECT_TRUE(driver_.Host().Unload());
}

// Each fault stops Initialize at another step; whatever was set up by then
// must be gone again, threads included, and no transfer may be left.
struct FaultCase {
  const char* step;
  // Runs directly before Add, so "the first allocation with this tag" or "the second thread" is
  // counted from the start under test and not from the preparation.
  std::function<void()> arm;
  NDIS_STATUS status;
};

TEST_F(LifecycleTest, InitializeFailingAtEachStepLeavesNothingBehind) {
  kd5510::sim::Kd5510Chip& chip = bench_.Chip();
  // Only the two NDIS pools pass their own status on as RESOURCES; the other steps, the context
  // allocation among them, end as FAILURE. The thread cases differ in what has to be undone: when
  // the second creation fails, the link poll thread already exists and must be stopped again.
  const FaultCase cases[] = {
      {"context", [] { kernel::FailNthPoolAllocation(1, kernel::PoolTag("VMIN")); },
       NDIS_STATUS_FAILURE},
      {"packet pool", [] { kernel::FailNthPoolAllocation(1, kd5510::ndis::kPacketPoolTag); },
       NDIS_STATUS_RESOURCES},
      {"buffer pool", [] { kernel::FailNthPoolAllocation(1, kd5510::ndis::kBufferPoolTag); },
       NDIS_STATUS_RESOURCES},
      {"remote wake-up",
       [&] { chip.AddStallRule(kd5510::sim::StallMatching(USB_REQUEST_SET_FEATURE, USB_FEATURE_REMOTE_WAKEUP)); },
       NDIS_STATUS_FAILURE},
      {"configuration descriptor memory",
       [] { kernel::FailNthPoolAllocation(1, kernel::PoolTag("KD55")); }, NDIS_STATUS_FAILURE},
      {"select configuration", [] { kernel::FailNthPoolAllocation(1, kernel::PoolTag("USBD")); },
       NDIS_STATUS_FAILURE},
      {"registry", [&] { RemoveKeyword("FlowControl"); }, NDIS_STATUS_FAILURE},
      {"chip register read",
       [&] { chip.AddStallRule(kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_MAC_HIGH)); },
       NDIS_STATUS_FAILURE},
      {"chip initialisation",
       [&] {
         // This stall is meant to hit partway through the PHY accesses and not on the first one,
         // hence the skip.
         kd5510::sim::StallRule rule = kd5510::sim::StallMatching(kd5510::REQ_REGISTER, kd5510::REG_PHY_ACCESS);
         rule.skip = 2;
         chip.AddStallRule(rule);
       },
       NDIS_STATUS_FAILURE},
      {"link poll thread", [] { kernel::FailNthThreadCreation(1); }, NDIS_STATUS_FAILURE},
      {"receive thread", [] { kernel::FailNthThreadCreation(2); }, NDIS_STATUS_FAILURE},
  };
  for (const FaultCase& c : cases) {
    SCOPED_TRACE(c.step);
    // The key is built anew in each round, because the registry case takes a keyword out and would
    // otherwise make the later cases fail at the wrong step.
    ASSERT_EQ(kd5510::ndis::EnsureRegistryKey(driver_.RegistryFile(0), DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);
    c.arm();
    MiniportAdapter* adapter = nullptr;
    EXPECT_EQ(driver_.Add(bench_.Lower(), 0, &adapter), c.status);
    EXPECT_EQ(adapter, nullptr);
    // Faults and stall rules are taken back before the next round, so that one which is still
    // armed cannot stop a later case at an earlier step.
    kernel::ClearFaults();
    chip.ClearStallRules();
    std::filesystem::remove(driver_.RegistryFile(0));
    // A transfer left behind by the failed start would keep the controller busy; the five seconds
    // only bound the wait.
    EXPECT_TRUE(bench_.Controller().WaitUntilIdle(std::chrono::seconds(5)));
  }
  // Unload compares the ledger with the one before the driver's load:
  // pool, IRPs, threads and handles.
  EXPECT_TRUE(driver_.Host().Unload());
}

TEST_F(LifecycleTest, ResetSucceedsWithoutAddressingResetUnlessOneIsRunning) {
  MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(driver_.Add(bench_.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
  PADAPTER_CONTEXT context = MiniportBench::Context(adapter);
  // The link poll reads REG_LINK_STATUS on its own schedule; anything else
  // would be the reset's doing.
  auto chipAccessesBesidesLinkPoll = [this] {
    size_t count = 0;
    for (const SeenTransfer& t : bench_.Filter().Seen()) {
      const bool linkPoll = t.bRequest == kd5510::REQ_REGISTER && t.wValue == kd5510::REG_LINK_STATUS;
      // Bulk transfers carry another URB function and drop out here, so the receive path does not
      // disturb the count.
      if (t.Function == URB_FUNCTION_VENDOR_DEVICE && !linkPoll) ++count;
    }
    return count;
  };
  const size_t transfersBefore = chipAccessesBesidesLinkPoll();

  // Preset to TRUE so that the FALSE checked below must have come from the reset itself.
  BOOLEAN addressingReset = TRUE;
  EXPECT_EQ(driver_.Host().ResetAdapter(adapter, &addressingReset), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(addressingReset, FALSE);
  EXPECT_FALSE(AdapterFlagSet(context, ADAPTER_FLAG_RESET_IN_PROGRESS));

  // Another reset still running.
  SetAdapterFlag(context, ADAPTER_FLAG_RESET_IN_PROGRESS);
  // Preset again: the refused reset must leave the caller with TRUE, where the successful one
  // above gave FALSE.
  addressingReset = TRUE;
  EXPECT_EQ(driver_.Host().ResetAdapter(adapter, &addressingReset),
            NDIS_STATUS_RESET_IN_PROGRESS);
  EXPECT_EQ(addressingReset, TRUE);
  EXPECT_TRUE(AdapterFlagSet(context, ADAPTER_FLAG_RESET_IN_PROGRESS))
      << "the running reset still owns the flag";
  // No real reset is running to clear the flag, so the test takes back what it set before it halts
  // the adapter.
  ClearAdapterFlag(context, ADAPTER_FLAG_RESET_IN_PROGRESS);

  EXPECT_EQ(chipAccessesBesidesLinkPoll(), transfersBefore) << "a reset does not touch the chip";
  driver_.Host().HaltAdapter(adapter);
}

TEST_F(LifecycleTest, HaltWritesTheHaltValueAndGoesOnWhenTheWriteFails) {
  MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(driver_.Add(bench_.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
  // The device has gone: the write fails, and Halt goes on.
  bench_.Controller().SurpriseRemove();
  // The receive path keeps resubmitting its failing bulk transfers
  // meanwhile; look at the control transfers only.
  auto controlTransfers = [this] {
    std::vector<SeenTransfer> control;
    for (const SeenTransfer& t : bench_.Filter().Seen()) {
      if (t.Function == URB_FUNCTION_VENDOR_DEVICE) control.push_back(t);
    }
    return control;
  };
  // Taken after the removal, so the start's own register accesses are part of the baseline and
  // only what follows counts.
  const size_t before = controlTransfers().size();

  driver_.Host().HaltAdapter(adapter);

  const std::vector<SeenTransfer> seen = controlTransfers();
  // One attempt and no retry. The assertion also guarantees that back() below has an element to
  // return.
  ASSERT_EQ(seen.size(), before + 1);
  EXPECT_EQ(seen.back().bmRequestType, 0x40);
  EXPECT_EQ(seen.back().bRequest, kd5510::REQ_REGISTER);
  EXPECT_EQ(seen.back().wValue, kd5510::REG_MAC_CONTROL);
  // Register data travels low byte first, so these four bytes are the value 0x04000000.
  EXPECT_EQ(seen.back().OutData, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x04}));
  // The failed write must not cut the halt short: Unload returns true only if the rest of the
  // cleanup was done.
  EXPECT_TRUE(driver_.Host().Unload());
}

}  // namespace
