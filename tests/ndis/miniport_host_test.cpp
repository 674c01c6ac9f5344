// The miniport host and the registration calls: a driver's load, an
// adapter's start, reset and halt, and unload with the ledger's verdict.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/miniport_host.h"
#include "platform/ndis/pool_tags.h"
#include "platform/ndis/registry_file.h"
#include "tests/ndis/test_miniport.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::kernel::GetPoolUsage;
using kd5510::kernel::testing::VerifierCapture;
using kd5510::kernel::testing::VerifierGuard;
using kd5510::ndis::AdapterSetup;
using kd5510::ndis::MiniportAdapter;
using kd5510::ndis::MiniportHost;
using ndis_test::g_knobs;

// A lower device as a bus driver would offer it.
struct LowerDevice {
  DRIVER_OBJECT Driver{};
  PDEVICE_OBJECT Device = nullptr;
  // The depth is written after IoCreateDevice, which takes no such argument. A functional device
  // stacked on this one is expected to be one deeper: 3 here gives 4 in the first test.
  explicit LowerDevice(CCHAR stackSize) {
    Driver.DriverName = "lower-bus";
    // EXPECT is used because gtest's ASSERT macros return from the function and do not compile in
    // a constructor.
    EXPECT_EQ(IoCreateDevice(&Driver, 0, nullptr, FILE_DEVICE_UNKNOWN, 0, FALSE, &Device),
              STATUS_SUCCESS);
    Device->StackSize = stackSize;
  }
  ~LowerDevice() { IoDeleteDevice(Device); }
};

class MiniportHostTest : public ::testing::Test {
 protected:
  // g_knobs is a global shared with the test miniport, so settings from an earlier test would
  // carry over without this reset.
  MiniportHostTest() { g_knobs.Reset(); }

  // The index passed to RegistryFilePath is 0 on each call, so two adapters set up in one test are
  // given the same registry path inside the fixture's temporary directory. Without an argument the
  // adapter has no lower device.
  AdapterSetup SetupFor(PDEVICE_OBJECT lower = nullptr) {
    AdapterSetup setup;
    setup.NextDeviceObject = lower;
    setup.RegistryFile = kd5510::ndis::RegistryFilePath(dir_.Path().string(), 0);
    setup.Defaults = ndis_test::TestDefaults();
    return setup;
  }

  VerifierGuard guard_;  // first in, last out: checks the ledger at the very end
  kd5510::testing::TempDir dir_;
};

TEST_F(MiniportHostTest, LoadInitializeResetHaltUnloadLeavesNothing) {
  // Declared outside the block below so that the lower device outlives the host and the adapter
  // stacked on it.
  LowerDevice lower(3);
  {
    MiniportHost host;
    ASSERT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
    const NDIS50_MINIPORT_CHARACTERISTICS& registered = host.Characteristics();
    EXPECT_EQ(registered.MajorNdisVersion, 5);
    EXPECT_EQ(registered.MinorNdisVersion, 0);
    // The test driver registers the multi-packet send handler and leaves the single-packet one
    // null; registration needs just one of the two.
    EXPECT_NE(registered.SendPacketsHandler, nullptr);
    EXPECT_EQ(registered.SendHandler, nullptr);

    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(host.AddAdapter(SetupFor(lower.Device), &adapter), NDIS_STATUS_SUCCESS);
    // The miniport records its own context here. Comparing it with AdapterContext() shows that the
    // host kept the very pointer the miniport gave it.
    ndis_test::TestAdapter* context = g_knobs.LastAdapter;
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(adapter->AdapterContext(), context);
    EXPECT_EQ(adapter->SelectedMediumIndex(), 0u);
    EXPECT_EQ(adapter->AttributeFlags(), NDIS_ATTRIBUTE_DESERIALIZE);
    EXPECT_EQ(adapter->InterfaceType(), NdisInterfaceInternal);

    // The device stack the miniport was shown.
    EXPECT_EQ(context->NextDeviceObject, lower.Device);
    EXPECT_EQ(context->PhysicalDeviceObject, adapter->PhysicalDeviceObject());
    EXPECT_EQ(context->FunctionalDeviceObject, adapter->FunctionalDeviceObject());
    EXPECT_NE(context->PhysicalDeviceObject, nullptr);
    EXPECT_NE(context->PhysicalDeviceObject, context->FunctionalDeviceObject);
    EXPECT_EQ(context->FunctionalDeviceObject->DriverObject, host.DriverObject());
    EXPECT_EQ(context->FunctionalDeviceObject->StackSize, 4);

    // The pools are real, shaped as asked, and in the ledger.
    UINT descriptors = 0, reserved = 0;
    // The two output variables are reused for the buffer pool below, so the packet pool's values
    // must be checked before that call.
    ASSERT_TRUE(kd5510::ndis::GetPacketPoolShape(context->PacketPool, &descriptors, &reserved));
    EXPECT_EQ(descriptors, ndis_test::kPacketDescriptors);
    EXPECT_EQ(reserved, ndis_test::kProtocolReserved);
    ASSERT_TRUE(kd5510::ndis::GetBufferPoolShape(context->BufferPool, &descriptors));
    EXPECT_EQ(descriptors, ndis_test::kBufferDescriptors);
    EXPECT_EQ(GetPoolUsage(ndis_test::kContextTag).Allocations, 1u);
    EXPECT_EQ(GetPoolUsage(kd5510::ndis::kPacketPoolTag).Allocations, 1u);
    EXPECT_EQ(GetPoolUsage(kd5510::ndis::kBufferPoolTag).Allocations, 1u);

    // Starts as TRUE so that the FALSE expected below must have been written during the reset.
    BOOLEAN addressingReset = TRUE;
    EXPECT_EQ(host.ResetAdapter(adapter, &addressingReset), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(addressingReset, FALSE);

    EXPECT_TRUE(adapter->ShutdownHandlerRegistered());
    // Shutdown is tried while the adapter still runs and does not replace the halt, which follows
    // as usual and releases the context.
    host.ShutdownAdapter(adapter);
    EXPECT_EQ(g_knobs.ShutdownCalls, 1);

    host.HaltAdapter(adapter);
    EXPECT_EQ(GetPoolUsage(ndis_test::kContextTag).Allocations, 0u);
    // A driver object's DeviceObject heads the list of its devices, so null means that halting
    // removed the last one.
    EXPECT_EQ(host.DriverObject()->DeviceObject, nullptr);
    // Unload returns TRUE when nothing of the driver's is left outstanding; the leak test below
    // shows the FALSE side.
    EXPECT_TRUE(host.Unload());
    EXPECT_EQ(g_knobs.UnloadCalls, 1);
    EXPECT_EQ(GetPoolUsage(kd5510::ndis::kWrapperTag).Allocations, 0u);
  }
}

// One row of the medium table. Selected is compared only when Status is success, so the 0 in the
// refused rows has no meaning.
struct MediaCase {
  const char* Name;
  std::vector<NDIS_MEDIUM> Media;
  NDIS_STATUS Status;
  UINT Selected;
};

class MediumArray : public MiniportHostTest, public ::testing::WithParamInterface<MediaCase> {};

TEST_P(MediumArray, SelectsTheFirst802_3OrRefuses) {
  const MediaCase& c = GetParam();
  MiniportHost host;
  ASSERT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
  AdapterSetup setup = SetupFor();
  // Replaces the media list that SetupFor left in place, so that the miniport is offered exactly
  // this row's array, which may be empty.
  setup.Media = c.Media;
  MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(host.AddAdapter(setup, &adapter), c.Status);
  if (c.Status == NDIS_STATUS_SUCCESS) {
    EXPECT_EQ(adapter->SelectedMediumIndex(), c.Selected);
    host.HaltAdapter(adapter);
  } else {
    // A refused start must hand back no adapter and leave no device on the driver object, yet the
    // host stays loaded and can still be unloaded.
    EXPECT_EQ(adapter, nullptr);
    EXPECT_EQ(host.DriverObject()->DeviceObject, nullptr);
  }
  EXPECT_TRUE(host.Unload());
}

// FirstOfTwo tells the first match from the last: with 802.3 at 0 and 1, the answer must be 0.
// Third expects index 2, behind two other media. The names become part of the gtest test names, so
// they must be unique and hold no spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediumArray,
    ::testing::Values(
        MediaCase{"Empty", {}, NDIS_STATUS_UNSUPPORTED_MEDIA, 0},
        MediaCase{"TokenRingOnly", {NdisMedium802_5}, NDIS_STATUS_UNSUPPORTED_MEDIA, 0},
        MediaCase{"SecondEntry", {NdisMedium802_5, NdisMedium802_3}, NDIS_STATUS_SUCCESS, 1},
        MediaCase{"FirstOfTwo", {NdisMedium802_3, NdisMedium802_3}, NDIS_STATUS_SUCCESS, 0},
        MediaCase{"Third", {NdisMediumWan, NdisMediumFddi, NdisMedium802_3}, NDIS_STATUS_SUCCESS,
                  2}),
    [](const ::testing::TestParamInfo<MediaCase>& info) { return info.param.Name; });

TEST_F(MiniportHostTest, PoolFailuresInInitializeComeBackAndLeaveNothing) {
  struct Case {
    ULONG Tag;
    NDIS_STATUS Status;
  } cases[] = {
      {ndis_test::kContextTag, NDIS_STATUS_FAILURE},
      {kd5510::ndis::kPacketPoolTag, NDIS_STATUS_RESOURCES},
      {kd5510::ndis::kBufferPoolTag, NDIS_STATUS_RESOURCES},
  };
  MiniportHost host;
  ASSERT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
  // One host serves all three cases, so each later case also shows that a failed start did not
  // spoil the host for the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(kd5510::kernel::PoolTagText(c.Tag));
    // Armed anew in each round, so that the first allocation with this tag fails inside
    // AddAdapter.
    kd5510::kernel::FailNthPoolAllocation(1, c.Tag);
    MiniportAdapter* adapter = nullptr;
    EXPECT_EQ(host.AddAdapter(SetupFor(), &adapter), c.Status);
    // All three tags are checked whichever one failed, because a start that fails on one pool must
    // also give back what it got from the others.
    EXPECT_EQ(GetPoolUsage(ndis_test::kContextTag).Allocations, 0u);
    EXPECT_EQ(GetPoolUsage(kd5510::ndis::kPacketPoolTag).Allocations, 0u);
    EXPECT_EQ(GetPoolUsage(kd5510::ndis::kBufferPoolTag).Allocations, 0u);
  }
  EXPECT_TRUE(host.Unload());
}

TEST_F(MiniportHostTest, LeakInTheMiniportIsReportedAtUnload) {
  // Makes the miniport keep its context block when halted, which is the leak this test wants
  // reported.
  g_knobs.FreeContextAtHalt = false;
  PVOID leaked = nullptr;
  {
    VerifierCapture capture;
    MiniportHost host;
    ASSERT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(host.AddAdapter(SetupFor(), &adapter), NDIS_STATUS_SUCCESS);
    // The pointer is saved because the block outlives the host and has to be freed by the test
    // itself.
    leaked = g_knobs.LastAdapter;
    host.HaltAdapter(adapter);
    EXPECT_FALSE(host.Unload());
    EXPECT_TRUE(capture.Saw("still outstanding at unload of driver TESTMINI"));
    EXPECT_TRUE(capture.Saw("pool VMIN: 1 blocks")) << capture.Text();
    // Only what leaked may be named; a report that also listed NDpp would blame the miniport for a
    // block it does not hold.
    EXPECT_FALSE(capture.Saw("NDpp")) << capture.Text();
  }
  // The fixture's guard checks the ledger last, so the deliberate leak is given back here, after
  // the host has reported it.
  NdisFreeMemory(leaked, sizeof(ndis_test::TestAdapter), 0);
}

TEST_F(MiniportHostTest, UnloadHaltsAdaptersStillRunning) {
  MiniportHost host;
  ASSERT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
  MiniportAdapter* first = nullptr;
  MiniportAdapter* second = nullptr;
  ASSERT_EQ(host.AddAdapter(SetupFor(), &first), NDIS_STATUS_SUCCESS);
  ASSERT_EQ(host.AddAdapter(SetupFor(), &second), NDIS_STATUS_SUCCESS);
  EXPECT_NE(first->FunctionalDeviceObject(), second->FunctionalDeviceObject());
  // No HaltAdapter call comes before this one. Unload has to halt both adapters itself, and it
  // still returns TRUE because their contexts are freed on the way.
  EXPECT_TRUE(host.Unload());
  EXPECT_EQ(GetPoolUsage(ndis_test::kContextTag).Allocations, 0u);
}

TEST_F(MiniportHostTest, DriverEntryFailuresLeaveNothingLoaded) {
  {
    // No wrapper: the entry gives up before registering.
    MiniportHost host;
    // Armed before Load, because the wrapper is allocated inside the driver entry that Load runs.
    kd5510::kernel::FailNthPoolAllocation(1, kd5510::ndis::kWrapperTag);
    EXPECT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_UNSUCCESSFUL);
    EXPECT_FALSE(host.Loaded());
  }
  {
    // Registration refused: the entry terminates its wrapper and fails.
    g_knobs.MajorVersion = 4;
    MiniportHost host;
    // Load passes on the entry's own status, here the version refusal, instead of turning it into
    // a general failure.
    EXPECT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), NDIS_STATUS_BAD_VERSION);
    EXPECT_FALSE(host.Loaded());
    EXPECT_EQ(GetPoolUsage(kd5510::ndis::kWrapperTag).Allocations, 0u);
  }
  {
    // Success without a registered miniport is refused and reported.
    g_knobs.Reset();
    g_knobs.RegisterMiniport = false;
    VerifierCapture capture;
    MiniportHost host;
    EXPECT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_UNSUCCESSFUL);
    EXPECT_TRUE(capture.Saw("without registering a miniport")) << capture.Text();
    EXPECT_FALSE(host.Loaded());
  }
  EXPECT_EQ(GetPoolUsage(kd5510::ndis::kWrapperTag).Allocations, 0u);
}

TEST_F(MiniportHostTest, MisusesByTheMiniportAreReported) {
  struct Case {
    const char* Name;
    // A plain function pointer is enough: the lambdas capture nothing and change only the global
    // g_knobs.
    void (*Arrange)();
    NDIS_STATUS AddStatus;
    const char* Report;
  } cases[] = {
      {"no attributes", [] { g_knobs.SetAttributes = false; }, NDIS_STATUS_FAILURE,
       "without NdisMSetAttributesEx"},
      {"shutdown handler kept", [] { g_knobs.DeregisterShutdownAtHalt = false; },
       NDIS_STATUS_SUCCESS, "shutdown handler registered"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Reset comes before Arrange so that each case runs with its own misuse alone; the other order
    // would wipe the setting.
    g_knobs.Reset();
    c.Arrange();
    // Declared outside the block because the clean-up below needs it after the host is gone.
    PVOID context = nullptr;
    {
      VerifierCapture capture;
      MiniportHost host;
      ASSERT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
      MiniportAdapter* adapter = nullptr;
      EXPECT_EQ(host.AddAdapter(SetupFor(), &adapter), c.AddStatus);
      context = g_knobs.LastAdapter;
      // In the case without attributes AddAdapter fails and leaves adapter null, so there is
      // nothing to halt.
      if (adapter != nullptr) host.HaltAdapter(adapter);
      // The result is not checked, because in the case without attributes the miniport's blocks
      // are still held at this point.
      host.Unload();
      EXPECT_TRUE(capture.Saw(c.Report)) << capture.Text();
    }
    // Without attributes the host cannot halt the adapter; free what it held.
    if (c.AddStatus != NDIS_STATUS_SUCCESS) {
      auto* adapter = static_cast<ndis_test::TestAdapter*>(context);
      // Both pool handles live in the context block, so the pools are freed first and the block
      // last.
      NdisFreeBufferPool(adapter->BufferPool);
      NdisFreePacketPool(adapter->PacketPool);
      NdisFreeMemory(adapter, sizeof(*adapter), 0);
    }
  }
}

TEST_F(MiniportHostTest, ConfigurationContextIsGoodDuringInitializeOnly) {
  NDIS_HANDLE kept = nullptr;
  // The hook runs inside AddAdapter and opens the configuration while that is allowed. It also
  // stores the context handle, which is tried again once initialization is over. It captures
  // locals by reference, so it must not be called after this test returns.
  g_knobs.DuringInitialize = [&](NDIS_HANDLE context) {
    kept = context;
    NDIS_STATUS status;
    NDIS_HANDLE configuration;
    NdisOpenConfiguration(&status, &configuration, context);
    if (status == NDIS_STATUS_SUCCESS) NdisCloseConfiguration(configuration);
    return status;
  };
  MiniportHost host;
  ASSERT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
  MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(host.AddAdapter(SetupFor(), &adapter), NDIS_STATUS_SUCCESS);

  // Begins after the valid open, so that only the late call can supply the message.
  VerifierCapture capture;
  NDIS_STATUS status;
  // A non-null start value, so the check below proves that the failed open cleared the handle.
  NDIS_HANDLE configuration = reinterpret_cast<NDIS_HANDLE>(1);
  NdisOpenConfiguration(&status, &configuration, kept);
  EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(configuration, nullptr);
  EXPECT_TRUE(capture.Saw("NdisOpenConfiguration")) << capture.Text();
  // The adapter is halted only now, so it was still running during the late open: the end of
  // initialization, not the halt, is what made the context unusable.
  host.HaltAdapter(adapter);
  EXPECT_TRUE(host.Unload());
}

// Every slot of the 184-byte record, in its order: the version bytes, the
// reserved word, then one pointer per handler.
#define AT(field, offset) \
  static_assert(offsetof(NDIS50_MINIPORT_CHARACTERISTICS, field) == (offset), #field)
// These checks run at compile time. The version bytes fill 0 and 1, two bytes of padding follow,
// and the reserved word sits at 4. From 8 on each slot is 8 bytes wide, so the table holds only
// for 64-bit pointers. A field added, dropped or moved stops the build at the first slot it
// shifts.
AT(MajorNdisVersion, 0);
AT(MinorNdisVersion, 1);
AT(Reserved, 4);
AT(CheckForHangHandler, 8);
AT(DisableInterruptHandler, 16);
AT(EnableInterruptHandler, 24);
AT(HaltHandler, 32);
AT(HandleInterruptHandler, 40);
AT(InitializeHandler, 48);
AT(ISRHandler, 56);
AT(QueryInformationHandler, 64);
AT(ReconfigureHandler, 72);
AT(ResetHandler, 80);
AT(SendHandler, 88);
AT(SetInformationHandler, 96);
AT(TransferDataHandler, 104);
AT(ReturnPacketHandler, 112);
AT(SendPacketsHandler, 120);
AT(AllocateCompleteHandler, 128);
// The slots before this one end at byte 136, the length that the registration table below tries as
// "4.0 length".
AT(CoCreateVcHandler, 136);
AT(CoDeleteVcHandler, 144);
AT(CoActivateVcHandler, 152);
AT(CoDeactivateVcHandler, 160);
AT(CoSendPacketsHandler, 168);
AT(CoRequestHandler, 176);
#undef AT
// The last handler starts at 176 and takes 8 bytes, which gives 184 with no padding at the end.
// The registration table uses the same number as its good length.
static_assert(sizeof(NDIS50_MINIPORT_CHARACTERISTICS) == 184);

// A record filled as the driver fills it, for the refusal table.
NDIS_MINIPORT_CHARACTERISTICS GoodCharacteristics() {
  NDIS_MINIPORT_CHARACTERISTICS c;
  // Clearing the record first leaves the minor version at 0 and each handler not set below at
  // null; otherwise they would hold stack garbage.
  NdisZeroMemory(&c, sizeof(c));
  c.MajorNdisVersion = 5;
  c.HaltHandler = [](NDIS_HANDLE) {};
  // The stubs in this record only have to be non-null: the tests that use it register a miniport
  // but never start an adapter.
  c.InitializeHandler = [](PNDIS_STATUS, PUINT, PNDIS_MEDIUM, UINT, NDIS_HANDLE, NDIS_HANDLE) {
    return NDIS_STATUS_FAILURE;
  };
  c.QueryInformationHandler = [](NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
    return NDIS_STATUS_INVALID_OID;
  };
  c.ResetHandler = [](PBOOLEAN, NDIS_HANDLE) { return NDIS_STATUS_SUCCESS; };
  c.SetInformationHandler = [](NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG, PULONG) {
    return NDIS_STATUS_INVALID_OID;
  };
  c.ReturnPacketHandler = [](NDIS_HANDLE, PNDIS_PACKET) {};
  // This is the only send handler in the record, so clearing it leaves the miniport with no way to
  // send.
  c.SendPacketsHandler = [](NDIS_HANDLE, PPNDIS_PACKET, UINT) {};
  return c;
}

TEST(MiniportRegistration, RefusesWrongSizeVersionOrMissingHandlers) {
  VerifierGuard guard;
  // Each row changes at most one aspect of a good record, either through Change or through Length,
  // so a refusal points to that aspect alone.
  struct Case {
    const char* Name;
    void (*Change)(NDIS_MINIPORT_CHARACTERISTICS&);
    UINT Length;
    NDIS_STATUS Status;
  } cases[] = {
      {"as filled", [](NDIS_MINIPORT_CHARACTERISTICS&) {}, 184, NDIS_STATUS_SUCCESS},
      {"one byte short", [](NDIS_MINIPORT_CHARACTERISTICS&) {}, 183,
       NDIS_STATUS_BAD_CHARACTERISTICS},
      {"4.0 length", [](NDIS_MINIPORT_CHARACTERISTICS&) {}, 136, NDIS_STATUS_BAD_CHARACTERISTICS},
      {"version 4.0", [](NDIS_MINIPORT_CHARACTERISTICS& c) { c.MajorNdisVersion = 4; }, 184,
       NDIS_STATUS_BAD_VERSION},
      {"version 5.1", [](NDIS_MINIPORT_CHARACTERISTICS& c) { c.MinorNdisVersion = 1; }, 184,
       NDIS_STATUS_BAD_VERSION},
      {"no Initialize", [](NDIS_MINIPORT_CHARACTERISTICS& c) { c.InitializeHandler = nullptr; },
       184, NDIS_STATUS_BAD_CHARACTERISTICS},
      {"no Halt", [](NDIS_MINIPORT_CHARACTERISTICS& c) { c.HaltHandler = nullptr; }, 184,
       NDIS_STATUS_BAD_CHARACTERISTICS},
      {"no Query", [](NDIS_MINIPORT_CHARACTERISTICS& c) { c.QueryInformationHandler = nullptr; },
       184, NDIS_STATUS_BAD_CHARACTERISTICS},
      {"no Set", [](NDIS_MINIPORT_CHARACTERISTICS& c) { c.SetInformationHandler = nullptr; }, 184,
       NDIS_STATUS_BAD_CHARACTERISTICS},
      {"no Reset", [](NDIS_MINIPORT_CHARACTERISTICS& c) { c.ResetHandler = nullptr; }, 184,
       NDIS_STATUS_BAD_CHARACTERISTICS},
      {"no send at all", [](NDIS_MINIPORT_CHARACTERISTICS& c) { c.SendPacketsHandler = nullptr; },
       184, NDIS_STATUS_BAD_CHARACTERISTICS},
      {"single-packet send only",
       [](NDIS_MINIPORT_CHARACTERISTICS& c) {
         // Swaps one send handler for the other, which must be accepted, unlike the row above that
         // has neither.
         c.SendPacketsHandler = nullptr;
         c.SendHandler = [](NDIS_HANDLE, PNDIS_PACKET, UINT) { return NDIS_STATUS_SUCCESS; };
       },
       184, NDIS_STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DRIVER_OBJECT driver{};
    driver.DriverName = "registration";
    NDIS_HANDLE wrapper = nullptr;
    // Each case gets a new wrapper, because one that has accepted a miniport refuses the next and
    // would fail later rows for the wrong reason.
    NdisInitializeWrapper(&wrapper, &driver, nullptr, nullptr);
    ASSERT_NE(wrapper, nullptr);
    // Built afresh for each case, so that a handler cleared by one row is back for the next.
    NDIS_MINIPORT_CHARACTERISTICS characteristics = GoodCharacteristics();
    c.Change(characteristics);
    EXPECT_EQ(NdisMRegisterMiniport(wrapper, &characteristics, c.Length), c.Status);
    if (c.Status == NDIS_STATUS_SUCCESS) {
      // One miniport per wrapper.
      EXPECT_EQ(NdisMRegisterMiniport(wrapper, &characteristics, c.Length), NDIS_STATUS_FAILURE);
    }
    // Runs for refused and accepted rows alike: a refusal leaves the wrapper alive, and the guard
    // should find nothing outstanding.
    NdisTerminateWrapper(wrapper, nullptr);
  }
}

TEST(MiniportRegistration, StaleWrapperHandleIsReported) {
  VerifierGuard guard;
  DRIVER_OBJECT driver{};
  NDIS_HANDLE wrapper = nullptr;
  NdisInitializeWrapper(&wrapper, &driver, nullptr, nullptr);
  ASSERT_NE(wrapper, nullptr);
  // Ends the wrapper but leaves the local handle unchanged, which makes it the stale value used
  // below.
  NdisTerminateWrapper(wrapper, nullptr);
  VerifierCapture capture;
  NDIS_MINIPORT_CHARACTERISTICS characteristics = GoodCharacteristics();
  // The record and its length are both good, so the failure can come only from the handle.
  EXPECT_EQ(NdisMRegisterMiniport(wrapper, &characteristics, sizeof(characteristics)),
            NDIS_STATUS_FAILURE);
  EXPECT_TRUE(capture.Saw("not a live wrapper handle")) << capture.Text();
}

}  // namespace
