/*
 * Brings up a driver and its adapters on simulated chips within the process, and keeps one such
 * setup for reuse. Start creates the chips, loads the driver, then gives each chip a registry key,
 * a counting protocol and an adapter, appended in chip order so that an index is the chip number.
 * Status indications set each protocol's connected flag, which WaitForLinks polls. Start must
 * succeed before an adapter's context or handle is asked for.
 */
#include "bench/adapter_rig.h"

#include <cstdio>
#include <thread>

#include "driver/miniport/miniport.h"
#include "platform/kernel/dispatcher.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/ndis_status.h"
#include "platform/ndis/registry_file.h"

namespace kd5510::bench {

void CountingBinding::ReceivePackets(NDIS_HANDLE /*MiniportAdapterHandle*/, PPNDIS_PACKET Packets,
                                     UINT Count) {
  framesReceived.fetch_add(Count, std::memory_order_relaxed);
  NdisReturnPackets(Packets, Count);
}

void CountingBinding::SendComplete(NDIS_HANDLE /*MiniportAdapterHandle*/, PNDIS_PACKET Packet,
                                   NDIS_STATUS Status) {
  if (Status == NDIS_STATUS_SUCCESS) {
    sendsCompleted.fetch_add(1, std::memory_order_relaxed);
  } else {
    sendsFailed.fetch_add(1, std::memory_order_relaxed);
  }
  // Runs for failed sends too, so a sender that waits for its packets gets each one back whatever
  // the status.
  if (hook_ != nullptr) hook_(hookContext_, Packet);
}

void CountingBinding::StatusIndication(NDIS_HANDLE /*MiniportAdapterHandle*/,
                                       NDIS_STATUS GeneralStatus, PVOID /*StatusBuffer*/,
                                       UINT /*StatusBufferSize*/) {
  // Any other status leaves the flag as it was.
  if (GeneralStatus == NDIS_STATUS_MEDIA_CONNECT) connected = true;
  if (GeneralStatus == NDIS_STATUS_MEDIA_DISCONNECT) connected = false;
}

AdapterRig::AdapterRig(unsigned chips, bool cabled) : chips_(chips), cabled_(cabled) {}

AdapterRig::~AdapterRig() {
  // Also runs after a Start that failed halfway: host_ may then be null or hold no driver.
  if (host_ != nullptr && host_->Loaded() && !host_->Unload()) {
    std::fprintf(stderr, "bench: the driver left something behind\n");
  }
  host_.reset();
  bench_.reset();
}

bool AdapterRig::Start(std::string* error) {
  if (state_.Path().empty()) {
    *error = "no temporary directory";
    return false;
  }
  host::BenchSetup setup;
  setup.chips = chips_;
  setup.stateDir = state_.Path();
  if (cabled_) {
    // Steps by two and stops before a chip without a partner: 5 chips give {0,1} and {2,3}, and
    // chip 4 gets no cable.
    for (unsigned i = 0; i + 1 < chips_; i += 2) setup.cables.push_back({i, i + 1});
  }
  bench_ = host::ChipBench::Create(setup, error);
  if (bench_ == nullptr) return false;

  host_ = std::make_unique<ndis::MiniportHost>();
  if (host_->Load(DriverEntry, DRIVER_SERVICE_NAME) != STATUS_SUCCESS) {
    *error = "the driver does not load";
    return false;
  }
  // The first link poll comes soon instead of after two seconds.
  kernel::SetWaitTimeDivisor(100);
  for (unsigned i = 0; i < chips_; ++i) {
    bindings_.push_back(std::make_unique<CountingBinding>());
    const std::string key = ndis::RegistryFilePath(state_.Path(), i);
    char address[24];
    // Gives each chip its own locally administered address: chip 0 gets 020000BE0C01, chip 9 gets
    // 020000BE0C0A. The mask keeps the last byte at two digits, so addresses repeat from chip 256
    // on.
    std::snprintf(address, sizeof address, "020000BE0C%02X", (i + 1) & 0xFF);
    if (ndis::EnsureRegistryKey(key, DriverInstallationDefaults()) != NDIS_STATUS_SUCCESS ||
        ndis::UpdateRegistryValue(key, "NetworkAddress", address) != NDIS_STATUS_SUCCESS) {
      *error = "cannot write the registry key " + key;
      return false;
    }
    ndis::AdapterSetup adapter;
    adapter.NextDeviceObject = bench_->PlugIn(i);
    adapter.RegistryFile = key;
    // The adapter gets a raw pointer; bindings_ holds unique_ptrs, so its growth does not move the
    // binding.
    adapter.Protocol = bindings_.back().get();
    ndis::MiniportAdapter* started = nullptr;
    const NDIS_STATUS status = host_->AddAdapter(adapter, &started);
    if (status != NDIS_STATUS_SUCCESS) {
      char text[64];
      std::snprintf(text, sizeof text, "adapter %u: Initialize failed with 0x%08X", i,
                    static_cast<unsigned>(status));
      *error = text;
      return false;
    }
    adapters_.push_back(started);
  }
  return true;
}

bool AdapterRig::WaitForLinks(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool up = false;
  // Each pass starts from true and one unset flag clears it, so all links must be up in the same
  // pass. A zero timeout returns false without looking at the flags.
  while (!up && std::chrono::steady_clock::now() < deadline) {
    up = true;
    for (auto& binding : bindings_) up = up && binding->connected.load();
    if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Back to the real pace once the links are up.
  kernel::SetWaitTimeDivisor(1);
  return up;
}

PADAPTER_CONTEXT AdapterRig::Context(unsigned chip) {
  return static_cast<PADAPTER_CONTEXT>(adapters_[chip]->AdapterContext());
}

namespace {

struct Shared {
  std::unique_ptr<AdapterRig> rig;
  unsigned chips = 0;
  bool cabled = false;
};

Shared& TheShared() {
  static Shared shared;
  return shared;
}

}  // namespace

AdapterRig& SharedAdapterRig(unsigned chips, bool cabled) {
  Shared& shared = TheShared();
  if (shared.rig != nullptr && shared.chips == chips && shared.cabled == cabled) return *shared.rig;
  // The old rig goes before the new one is built, so that two never hold the driver at once.
  shared.rig.reset();
  auto rig = std::make_unique<AdapterRig>(chips, cabled);
  std::string error;
  // An empty error here means that Start succeeded and the wait for links ran out.
  if (!rig->Start(&error) || !rig->WaitForLinks(std::chrono::seconds(20))) {
    std::fprintf(stderr, "bench: adapters did not start: %s\n",
                 error.empty() ? "no link" : error.c_str());
    std::exit(1);
  }
  shared.rig = std::move(rig);
  shared.chips = chips;
  shared.cabled = cabled;
  return *shared.rig;
}

void DropSharedAdapterRig() { TheShared().rig.reset(); }

NDIS_HANDLE AdapterRig::Handle(unsigned chip) { return adapters_[chip]->MiniportAdapterHandle(); }

}  // namespace kd5510::bench
