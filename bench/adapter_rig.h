// Adapters as the driver runs them, inside the bench's own process: chips on
// the virtual bus (cabled to each other in pairs, or each to an idle link
// partner), the driver loaded in the miniport host, and a protocol above
// each adapter that counts what it receives and gives every packet back at
// once.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "driver/control/adapter_context.h"
#include "host/chip_bench.h"
#include "platform/ndis/miniport_host.h"
#include "platform/ndis/protocol_binding.h"
#include "bench/temp_tree.h"

namespace kd5510::bench {

// What one adapter's protocol saw.
class CountingBinding : public ndis::ProtocolBinding {
 public:
  void ReceivePackets(NDIS_HANDLE MiniportAdapterHandle, PPNDIS_PACKET Packets,
                      UINT Count) override;
  void SendComplete(NDIS_HANDLE MiniportAdapterHandle, PNDIS_PACKET Packet,
                    NDIS_STATUS Status) override;
  void StatusIndication(NDIS_HANDLE MiniportAdapterHandle, NDIS_STATUS GeneralStatus,
                        PVOID StatusBuffer, UINT StatusBufferSize) override;
  void StatusComplete(NDIS_HANDLE /*MiniportAdapterHandle*/) override {}

  // Called for each completed send, on the completing thread.
  void SetSendCompleteHook(void (*hook)(void* context, PNDIS_PACKET packet), void* context) {
    hookContext_ = context;
    hook_ = hook;
  }

  std::atomic<uint64_t> framesReceived{0};
  std::atomic<uint64_t> sendsCompleted{0};
  std::atomic<uint64_t> sendsFailed{0};
  std::atomic<bool> connected{false};

 private:
  void (*hook_)(void*, PNDIS_PACKET) = nullptr;
  void* hookContext_ = nullptr;
};

class AdapterRig {
 public:
  // `chips` chips; with `cabled`, chip 2k is cabled to chip 2k+1.
  AdapterRig(unsigned chips, bool cabled);
  // Halts the adapters and unloads the driver before the chips go.
  ~AdapterRig();
  AdapterRig(const AdapterRig&) = delete;
  AdapterRig& operator=(const AdapterRig&) = delete;

  // Loads the driver and starts every adapter; false with `error` set when
  // something does not start.
  bool Start(std::string* error);
  // Waits until every adapter reported its link up, and puts the kernel
  // layer's waits back to their real pace (Start hurries the first link
  // poll).
  bool WaitForLinks(std::chrono::milliseconds timeout);

  PADAPTER_CONTEXT Context(unsigned chip);
  NDIS_HANDLE Handle(unsigned chip);
  CountingBinding& Binding(unsigned chip) { return *bindings_[chip]; }
  sim::Kd5510Chip& Chip(unsigned chip) { return bench_->Chip(chip); }

 private:
  const unsigned chips_;
  const bool cabled_;
  TempTree state_;
  std::unique_ptr<host::ChipBench> bench_;
  std::vector<std::unique_ptr<CountingBinding>> bindings_;
  std::unique_ptr<ndis::MiniportHost> host_;
  std::vector<ndis::MiniportAdapter*> adapters_;
};

// The driver's control device table is the process's: one set of adapters
// at a time. The shared rig is kept across benchmarks of the same shape and
// replaced when another shape is asked for; exits the process when it does
// not start.
AdapterRig& SharedAdapterRig(unsigned chips, bool cabled);
// Ends the shared rig, if any (before a driver host starts in the process,
// and at the end of the run).
void DropSharedAdapterRig();

}  // namespace kd5510::bench
