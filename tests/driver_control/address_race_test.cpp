// Three fresh chips initialised at the same time, in the same second: each
// must end with an address of its own, in the registry and in the chip.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "common/chip_access.h"
#include "platform/ndis/registry_file.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace {

using driver_test::ChipBench;
using driver_test::MiniportBench;
using kd5510::ndis::MiniportAdapter;
namespace kernel = kd5510::kernel;

// Starts three adapters on three threads under one frozen clock, so they all derive the same first
// candidate address and have to settle the clash among themselves. After the joins the test
// compares the registry value, the adapter's CurrentAddress and the chip's register for each. Ten
// rounds with new chips and a new driver give the race several chances to show.
TEST(AddressRaceTest, ThreeFreshChipsInitialisedTogetherGetThreeAddresses) {
  kernel::testing::VerifierGuard guard;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    kernel::SetFakeSystemTime(kernel::kUnixEpochAsSystemTime +
                              1'702'535'253LL * kernel::kTicksPerSecond);
    kernel::SetFakeLocalTimeOffset(3600);  // 07:27:33 local
    std::array<std::unique_ptr<ChipBench>, 3> benches;
    for (auto& bench : benches) bench = std::make_unique<ChipBench>();
    MiniportBench driver;

    std::array<MiniportAdapter*, 3> adapters{};
    std::array<NDIS_STATUS, 3> statuses{};
    std::array<std::thread, 3> starts;
    for (unsigned i = 0; i < 3; ++i) {
      starts[i] = std::thread(
          [&, i] { statuses[i] = driver.Add(benches[i]->Lower(), i, &adapters[i]); });
    }
    for (std::thread& start : starts) start.join();

    std::set<std::string> stored;
    std::set<std::array<uint8_t, 6>> used;
    for (unsigned i = 0; i < 3; ++i) {
      ASSERT_EQ(statuses[i], NDIS_STATUS_SUCCESS);
      std::string contents;
      std::string value;
      ASSERT_EQ(kd5510::ndis::ReadRegistryFile(driver.RegistryFile(i), &contents),
                NDIS_STATUS_SUCCESS);
      ASSERT_TRUE(kd5510::ndis::FindRegistryValue(contents, "NetworkAddress", &value));
      stored.insert(value);
      const UCHAR* current = MiniportBench::Context(adapters[i])->CurrentAddress;
      std::array<uint8_t, 6> mac;
      std::copy(current, current + 6, mac.begin());
      used.insert(mac);
      // The first four address bytes sit in this register lowest byte first: 00-0C-0E-07 reads as
      // 0x070E0C00.
      const uint32_t low = benches[i]->Chip().Register(kd5510::REG_MAC_LOW);
      EXPECT_EQ(low, static_cast<uint32_t>(mac[0] | mac[1] << 8 | mac[2] << 16) |
                         static_cast<uint32_t>(mac[3]) << 24);
    }
    // The last three bytes are the local time in hex, 07:27:33 giving 07 1b 21. The other two
    // adapters end up on 22 and 23.
    EXPECT_EQ(stored, (std::set<std::string>{"000c0e071b21", "000c0e071b22", "000c0e071b23"}));
    EXPECT_EQ(used.size(), 3u);
    for (MiniportAdapter* adapter : adapters) driver.Host().HaltAdapter(adapter);
  }
}

}  // namespace
