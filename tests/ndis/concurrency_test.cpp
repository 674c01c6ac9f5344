// Racing tests of the NDIS layer: events set from other threads, adapters
// started and halted on several threads, and key writes read concurrently.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/miniport_host.h"
#include "platform/ndis/registry_file.h"
#include "tests/ndis/test_miniport.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::kernel::testing::VerifierGuard;
using kd5510::ndis::AdapterSetup;
using kd5510::ndis::MiniportAdapter;
using kd5510::ndis::MiniportHost;
using ndis_test::g_knobs;

TEST(NdisEventRace, WaitsAreReleasedBySetOnAnotherThread) {
  VerifierGuard guard;
  for (int round = 0; round < 50; ++round) {
    NDIS_EVENT event;
    NdisInitializeEvent(&event);
    std::atomic<bool> released{false};
    std::thread waiter([&] {
      // 0: for ever; and a long time-out that must end early.
      bool forever = NdisWaitEvent(&event, 0) == TRUE;
      bool timed = NdisWaitEvent(&event, 60000) == TRUE;
      released = forever && timed;
    });
    NdisSetEvent(&event);
    waiter.join();
    EXPECT_TRUE(released.load());
  }
}

class MiniportHostTest : public ::testing::Test {
 protected:
  MiniportHostTest() { g_knobs.Reset(); }
  AdapterSetup SetupFor() {
    AdapterSetup setup;
    setup.RegistryFile = kd5510::ndis::RegistryFilePath(dir_.Path().string(), 0);
    setup.Defaults = ndis_test::TestDefaults();
    return setup;
  }
  VerifierGuard guard_;
  kd5510::testing::TempDir dir_;
};

// Adapters started and halted from two threads at once, and resets of one
// adapter racing: the host keeps its books straight and never runs two
// handler calls for one adapter together.
TEST_F(MiniportHostTest, ConcurrentAdaptersAndResets) {
  MiniportHost host;
  ASSERT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
  MiniportAdapter* shared = nullptr;
  ASSERT_EQ(host.AddAdapter(SetupFor(), &shared), NDIS_STATUS_SUCCESS);
  auto* sharedContext = static_cast<ndis_test::TestAdapter*>(shared->AdapterContext());

  std::atomic<int> failures{0};
  auto churn = [&] {
    for (int i = 0; i < 30; ++i) {
      MiniportAdapter* adapter = nullptr;
      if (host.AddAdapter(SetupFor(), &adapter) != NDIS_STATUS_SUCCESS) {
        failures++;
        continue;
      }
      BOOLEAN addressingReset;
      if (host.ResetAdapter(shared, &addressingReset) != NDIS_STATUS_SUCCESS) failures++;
      host.HaltAdapter(adapter);
    }
  };
  std::thread a(churn);
  std::thread b(churn);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sharedContext->ResetOverlaps, 0);
  host.HaltAdapter(shared);
  EXPECT_TRUE(host.Unload());
}

// A reader never sees a torn key while values are written over and over.
TEST(RegistryFileRace, ReadersSeeTheOldOrTheNewKeyNeverAPart) {
  kd5510::testing::TempDir dir;
  std::string path = kd5510::ndis::RegistryFilePath(dir.Path().string(), 0);
  ASSERT_EQ(kd5510::ndis::EnsureRegistryKey(path, ndis_test::TestDefaults()), NDIS_STATUS_SUCCESS);
  const std::string values[] = {"000c0e071b21", "02aabbccddee"};

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string contents = ndis_test::ReadFile(path);
      std::string value;
      bool whole = kd5510::ndis::FindRegistryValue(contents, "WolLinkSpeed", &value);
      if (kd5510::ndis::FindRegistryValue(contents, "NetworkAddress", &value)) {
        whole = whole && (value == values[0] || value == values[1]);
      }
      if (!whole) torn++;
    }
  });
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(kd5510::ndis::UpdateRegistryValue(path, "NetworkAddress", values[i % 2]),
              NDIS_STATUS_SUCCESS);
  }
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
