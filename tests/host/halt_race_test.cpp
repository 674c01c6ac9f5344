// Halt racing control requests: eight clients keep requests going to one
// adapter over the control endpoint while the adapter halts. Every request
// ends (answered, or its connection closed), Halt returns, and nothing is
// left behind.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "common/control_codes.h"
#include "host/adapter_binding.h"
#include "host/chip_bench.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/device_registration.h"
#include "tests/support/host/endpoint_client.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::testing::EndpointClient;
using kd5510::testing::Le32Bytes;
using kd5510::testing::Reply;
using kd5510::testing::TempDir;
using kd5510::host::AdapterBinding;
using kd5510::host::BenchSetup;
using kd5510::host::ChipBench;
using kd5510::kernel::testing::VerifierGuard;

constexpr int kClients = 8;
constexpr int kRounds = 8;

struct ClientRecord {
  bool connected = false;
  std::vector<uint32_t> statuses;  // one per answered request
};

void RunClient(const std::string& endpoint, std::atomic<int>* connected, std::atomic<int>* answered,
               ClientRecord* record) {
  EndpointClient client;
  record->connected = client.Connect(endpoint);
  connected->fetch_add(1);
  if (!record->connected) return;
  for (;;) {
    const Reply reply =
        client.Request(kd5510::IOCTL_READ_VENDOR_REG, Le32Bytes(0x40000034), 4);
    if (!reply.received) return;  // the endpoint closed the connection
    record->statuses.push_back(reply.status);
    answered->fetch_add(1);
  }
}

bool StatusAllowed(uint32_t status) {
  return status == static_cast<uint32_t>(STATUS_SUCCESS) ||
         status == static_cast<uint32_t>(STATUS_INVALID_DEVICE_REQUEST) ||
         status == static_cast<uint32_t>(STATUS_CANCELLED);
}

TEST(ControlDeviceHaltRace, EightClientsWhileHaltRuns) {
  VerifierGuard guard;
  TempDir devices;
  TempDir state;
  kd5510::ndis::ServedControlDevices served(devices.Path().string());
  {
    BenchSetup setup;
    setup.chips = 1;
    setup.stateDir = state.Path().string();
    setup.controlLatency = std::chrono::microseconds(300);
    std::string error;
    std::unique_ptr<ChipBench> bench = ChipBench::Create(setup, &error);
    ASSERT_NE(bench, nullptr) << error;
    AdapterBinding binding(state.Path().string(), {kd5510::host::DefaultBinding()});
    ASSERT_EQ(binding.LoadDriver(), STATUS_SUCCESS);
    const std::string endpoint = (devices.Path() / "KDUSBNET00").string();

    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(binding.Attach(0, bench->PlugIn(0)), NDIS_STATUS_SUCCESS);
      std::atomic<int> connected{0};
      std::atomic<int> answered{0};
      std::vector<ClientRecord> records(kClients);
      std::vector<std::thread> clients;
      for (int i = 0; i < kClients; ++i) {
        clients.emplace_back(RunClient, endpoint, &connected, &answered, &records[i]);
      }
      // Halt at a different point of the traffic each round. The wait has a
      // cap only so that a broken endpoint fails instead of hanging.
      const int beforeHalt = 1 + round * 3;
      const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while ((connected.load() < kClients || answered.load() < beforeHalt) &&
             std::chrono::steady_clock::now() < giveUp) {
        std::this_thread::yield();
      }
      EXPECT_GE(answered.load(), beforeHalt);

      binding.Detach(0);  // Halt, with requests in flight
      for (std::thread& client : clients) client.join();
      kd5510::ndis::WaitForWithdrawnDevices();

      for (const ClientRecord& record : records) {
        EXPECT_TRUE(record.connected);
        for (uint32_t status : record.statuses) {
          EXPECT_TRUE(StatusAllowed(status)) << std::hex << status;
        }
      }
      bench->PullOut(0);
      bench->ReleaseController(0);
    }
    EXPECT_TRUE(binding.HaltAllAndUnload());
  }
}

}  // namespace
