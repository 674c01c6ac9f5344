// The chip as an adversary: the input decides every answer the device gives
// the driver (fuzzed_device.h) and the script the driver's callers follow:
// Initialize, then receive completions in any order and with any
// contents, sends, OID queries and sets (the power set included), waits
// for the link poll, the device leaving the bus, and at the end Halt and
// the driver's unload. The kernel verifier is on (a report aborts), the
// unload checks the ledger, and every packet sent must have come back. A
// crash, a sanitizer or verifier report, a leak or a hang is a finding.
//
// Input: two bytes give the length of the device's part, which follows;
// the rest is the script.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "common/byte_order.h"
#include "driver/datapath/oid_list.h"
#include "driver/framing/framing_constants.h"
#include "driver/miniport/miniport.h"
#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzzed_device.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/dispatcher.h"
#include "platform/kernel/verifier.h"
#include "platform/ndis/miniport_host.h"
#include "platform/ndis/packets.h"
#include "platform/ndis/pools.h"
#include "platform/ndis/protocol_binding.h"
#include "platform/ndis/recording_binding.h"
#include "platform/ndis/registry_file.h"
#include "platform/usb/host_controller.h"
#include "sim/chip.h"
#include "tests/support/driver/protocol_packets.h"

namespace {

using namespace kd5510;
using namespace std::chrono_literals;
using fuzz::FuzzInput;
using fuzz::Require;

constexpr int kMaxSteps = 12;
constexpr UINT kPackets = 64;

// The adapter's registry key lives here; removed with the process. In
// memory where the system has it: each run writes the key afresh, and
// every write is flushed to disk.
class StateDir {
 public:
  StateDir() {
    for (const char* base : {"/dev/shm", "/tmp"}) {
      std::string name = std::string(base) + "/kd5510-device-fuzz-XXXXXX";
      if (mkdtemp(name.data()) != nullptr) {
        path_ = name;
        return;
      }
    }
    Require(false, "no temporary directory");
  }
  ~StateDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

// A pool or buffer the protocol's packets cannot have ends the run.
void PacketsFailed(const char* what) { Require(false, what); }

// Bulk IN contents: raw bytes, or receive records whose length words and
// frames the input gives, or more than the transfer's buffer holds.
std::vector<uint8_t> TakeInData(FuzzInput& script) {
  const uint8_t kind = script.Byte();
  if (kind < 0x40) return script.SizedBytes(256);
  if (kind < 0x48) return std::vector<uint8_t>(RECEIVE_TRANSFER_SIZE + 1, 0);
  std::vector<uint8_t> records;
  for (uint32_t n = script.Range(1, 4); n > 0; --n) {
    const uint32_t frame = script.Range(0, 1530);
    const uint16_t word = script.Bool() ? static_cast<uint16_t>(frame) : script.U16();
    records.resize((records.size() + 7) / 8 * 8, 0);
    const size_t at = records.size();
    records.resize(at + 24 + frame, 0);
    StoreLe16(records.data() + at, word);
    const std::vector<uint8_t> head = script.SizedBytes(48);
    std::copy_n(head.begin(), std::min<size_t>(head.size(), frame),
                records.begin() + static_cast<std::ptrdiff_t>(at + 24));
  }
  return records;
}

std::vector<uint8_t> TakeFrame(FuzzInput& script) {
  std::vector<uint8_t> frame = script.SizedBytes(64);
  if (script.Bool()) frame.resize(script.Range(0, 1600), 0x11);
  return frame;
}

std::vector<uint8_t> TakeSetBuffer(FuzzInput& script, NDIS_OID oid) {
  if (oid == OID_PNP_SET_POWER && script.Bool()) {
    std::vector<uint8_t> state(4, 0);
    StoreLe32(state.data(), script.Range(0, 5));
    return state;
  }
  return script.SizedBytes(80);
}

NDIS_OID TakeSetOid(FuzzInput& script) {
  static const NDIS_OID kSets[] = {OID_PNP_SET_POWER,          OID_GEN_CURRENT_PACKET_FILTER,
                                   OID_GEN_CURRENT_LOOKAHEAD,  OID_802_3_MULTICAST_LIST,
                                   OID_TCP_TASK_OFFLOAD,       OID_PNP_ADD_WAKE_UP_PATTERN,
                                   OID_PNP_ENABLE_WAKE_UP,     OID_GEN_MEDIA_CONNECT_STATUS};
  return kSets[script.Range(0, sizeof(kSets) / sizeof(kSets[0]) - 1)];
}

struct Run {
  std::unique_ptr<ndis::MiniportHost> host;
  ndis::MiniportAdapter* adapter = nullptr;
  fuzz::FuzzedDevice* device = nullptr;
  usb::UsbHostController* controller = nullptr;
  kd5510::testing::ProtocolPackets* packets = nullptr;
};

void Step(Run& run, FuzzInput& script) {
  switch (script.Range(0, 6)) {
    case 0:
    case 1: {  // a receive transfer completes
      for (int wait = 0; wait < 5 && run.device->PendingIn() == 0; ++wait) std::this_thread::sleep_for(1ms);
      const size_t pending = run.device->PendingIn();
      if (pending == 0) return;
      const size_t index = script.Range(0, static_cast<uint32_t>(pending - 1));
      run.device->Deliver(index, TakeInData(script));
      return;
    }
    case 2: {  // a protocol sends
      std::vector<PNDIS_PACKET> group;
      for (uint32_t n = script.Range(1, 7); n > 0; --n) {
        if (PNDIS_PACKET packet = run.packets->Make(TakeFrame(script))) group.push_back(packet);
      }
      if (!group.empty()) {
        NdisSendPackets(run.adapter->MiniportAdapterHandle(), group.data(), static_cast<UINT>(group.size()));
      }
      return;
    }
    case 3: {  // a query
      const NDIS_OID oid = SupportedOids[script.Range(0, SUPPORTED_OID_COUNT - 1)];
      std::vector<uint8_t> buffer = script.SizedBytes(80);
      ULONG written = 0, needed = 0;
      run.host->QueryInformation(run.adapter, oid, buffer.empty() ? nullptr : buffer.data(),
                                 static_cast<ULONG>(buffer.size()), &written, &needed);
      Require(written <= buffer.size(), "query wrote past its buffer");
      return;
    }
    case 4: {  // a set
      const NDIS_OID oid = TakeSetOid(script);
      std::vector<uint8_t> buffer = TakeSetBuffer(script, oid);
      ULONG read = 0, needed = 0;
      const NDIS_STATUS status = run.host->SetInformation(
          run.adapter, oid, buffer.empty() ? nullptr : buffer.data(), static_cast<ULONG>(buffer.size()), &read,
          &needed);
      // A refused task offload set counts what its records claim.
      if (status == NDIS_STATUS_SUCCESS || oid != OID_TCP_TASK_OFFLOAD) {
        Require(read <= buffer.size(), "set read past its buffer");
      }
      return;
    }
    case 5:  // time for a link poll or two
      std::this_thread::sleep_for(std::chrono::milliseconds(script.Range(1, 3)));
      return;
    case 6:  // the device leaves the bus
      if (script.Bool()) {
        run.device->Unplug();
      } else {
        run.controller->SurpriseRemove();
      }
      return;
  }
}

// One device, one driver load, one adapter: the script runs between its
// Initialize and its Halt.
void RunOnce(const std::string& registryFile, const uint8_t* deviceBytes, size_t deviceLength,
             FuzzInput& script) {
  std::error_code ignored;
  std::filesystem::remove(registryFile, ignored);

  sim::Kd5510Chip chip;
  chip.PowerOn();
  fuzz::FuzzedDevice device(chip, deviceBytes, deviceLength);
  kd5510::testing::ProtocolPackets packets(&PacketsFailed, kPackets);
  ndis::RecordingBinding binding;
  binding.SetSendCompleteHook([&packets](PNDIS_PACKET packet, NDIS_STATUS) { packets.Free(packet); });
  usb::UsbHostController controller(device);
  Run run;
  run.host = std::make_unique<ndis::MiniportHost>();
  run.device = &device;
  run.controller = &controller;
  run.packets = &packets;
  Require(run.host->Load(DriverEntry, DRIVER_SERVICE_NAME) == STATUS_SUCCESS, "driver load");

  ndis::AdapterSetup setup;
  setup.NextDeviceObject = controller.DeviceObject();
  setup.RegistryFile = registryFile;
  setup.Defaults = DriverInstallationDefaults();
  setup.Protocol = &binding;
  if (run.host->AddAdapter(setup, &run.adapter) == NDIS_STATUS_SUCCESS) {
    for (int step = 0; step < kMaxSteps && !script.Empty(); ++step) Step(run, script);
    run.host->HaltAdapter(run.adapter);
  }
  Require(packets.Outstanding() == 0, "a sent packet never came back");
  Require(run.host->Unload(), "the driver left something behind");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static StateDir state;
  // The driver's messages are formatted as ever, and dropped: they say
  // nothing the checks do not, and writing them costs most of a run.
  static const bool quiet = [] {
    kernel::SetDebugSink([](ULONG, std::string_view) {});
    return true;
  }();
  (void)quiet;
  // The link poll every 2 ms instead of every 2 s.
  kernel::SetWaitTimeDivisor(1000);

  FuzzInput header(data, size);
  const size_t deviceLength = std::min<size_t>(header.U16(), header.Remaining());
  const uint8_t* deviceBytes = data + (size - header.Remaining());
  FuzzInput script(deviceBytes + deviceLength, header.Remaining() - deviceLength);

  RunOnce(ndis::RegistryFilePath(state.Path(), 0), deviceBytes, deviceLength, script);
  Require(kernel::GetLedger().Empty(), "the ledger is not empty after the run");
  return 0;
}
