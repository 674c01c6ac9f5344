// Adapters on the chip model for the data path tests. A Station is one
// simulated adapter: the chip, its virtual host controller (which records
// the bulk-out transfers and counts the link status reads on the bus) and
// the recording protocol binding the adapter is started with. A Bench is
// the driver's miniport bench with its stations.
//
// Declare a Bench after a VerifierGuard: the bench halts the adapters and
// unloads the driver (which checks what the driver left) before the chips
// and bindings go.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/chip_access.h"
#include "driver/control/adapter_context.h"
#include "driver/miniport/miniport.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/miniport_host.h"
#include "platform/ndis/recording_binding.h"
#include "platform/ndis/registry_file.h"
#include "platform/usb/host_controller.h"
#include "sim/chip.h"
#include "tests/support/driver/miniport_bench.h"

namespace datapath_test {

using namespace std::chrono_literals;

// Long enough for any sanitizer build; reaching it is a failure, not a
// measurement.
constexpr std::chrono::milliseconds kPatience = 30s;

// Waits until `condition` holds; false when it never did.
template <typename Condition>
bool Eventually(Condition condition, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

template <typename T>
T Load(const T& field) {
  return __atomic_load_n(&field, __ATOMIC_SEQ_CST);
}

class Station {
 public:
  Station(unsigned index, kd5510::sim::ChipOptions options = {})
      : index_(index), chip_(std::move(options)) {
    chip_.PowerOn();
    kd5510::usb::HostControllerOptions hc;
    hc.name = "station" + std::to_string(index);
    hc.deviceAddress = static_cast<uint8_t>(index + 1);
    hc.observer = [this](const kd5510::usb::TransferEvent& event) { Observe(event); };
    controller_ = std::make_unique<kd5510::usb::UsbHostController>(chip_, hc);
  }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  unsigned Index() const { return index_; }
  kd5510::sim::Kd5510Chip& Chip() { return chip_; }
  PDEVICE_OBJECT Lower() { return controller_->DeviceObject(); }
  kd5510::ndis::RecordingBinding& Binding() { return binding_; }
  kd5510::ndis::MiniportAdapter*& Adapter() { return adapter_; }
  PADAPTER_CONTEXT Context() const { return driver_test::MiniportBench::Context(adapter_); }
  NDIS_HANDLE Handle() const { return adapter_->MiniportAdapterHandle(); }

  // An idle far end that negotiates every 10/100 mode.
  kd5510::sim::LinkPartner& AttachPartner(kd5510::sim::LinkPartnerOptions options = {}) {
    partner_ = kd5510::sim::ConnectPartner(chip_, options);
    return *partner_;
  }
  void CableTo(Station& other) { cable_ = other.cable_ = kd5510::sim::ConnectChips(chip_, other.chip_); }

  // The bytes of every bulk-out transfer so far.
  std::vector<std::vector<uint8_t>> BulkOutTransfers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bulkOut_;
  }
  // Link status register reads that reached the bus so far.
  size_t LinkStatusReads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return linkStatusReads_;
  }

 private:
  void Observe(const kd5510::usb::TransferEvent& event) {
    if (event.stage != kd5510::usb::TransferStage::Submission) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (event.type == kd5510::usb::TransferType::Bulk && !event.In()) {
      bulkOut_.emplace_back(event.data, event.data + event.dataLength);
    }
    if (event.hasSetup && event.setup.bmRequestType == kd5510::VENDOR_REQUEST_IN &&
        event.setup.bRequest == kd5510::REQ_REGISTER &&
        event.setup.wValue == kd5510::REG_LINK_STATUS) {
      ++linkStatusReads_;
    }
  }

  unsigned index_;
  kd5510::sim::Kd5510Chip chip_;
  std::unique_ptr<kd5510::usb::UsbHostController> controller_;
  std::shared_ptr<kd5510::sim::LinkPartner> partner_;
  std::shared_ptr<kd5510::sim::Cable> cable_;
  kd5510::ndis::RecordingBinding binding_;
  kd5510::ndis::MiniportAdapter* adapter_ = nullptr;
  std::mutex mutex_;
  std::vector<std::vector<uint8_t>> bulkOut_;
  size_t linkStatusReads_ = 0;
};

class Bench {
 public:
  Bench() = default;
  // Halts what still runs and unloads the driver before the stations go.
  ~Bench() { EXPECT_TRUE(miniport_.Host().Unload()) << "the driver left something behind"; }
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  kd5510::ndis::MiniportHost& Host() { return miniport_.Host(); }

  // A new station, its adapter's registry key holding the installation
  // defaults and a network address of its own.
  Station& AddStation(kd5510::sim::ChipOptions options = {}) {
    const unsigned index = static_cast<unsigned>(stations_.size());
    stations_.push_back(std::make_unique<Station>(index, std::move(options)));
    const std::string key = miniport_.RegistryFile(index);
    EXPECT_EQ(kd5510::ndis::EnsureRegistryKey(key, DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);
    char address[13];
    std::snprintf(address, sizeof(address), "020000DA7A%02X", index + 1);
    EXPECT_EQ(kd5510::ndis::UpdateRegistryValue(key, "NetworkAddress", address),
              NDIS_STATUS_SUCCESS);
    return *stations_.back();
  }

  // Starts the station's adapter with its recording binding.
  NDIS_STATUS Start(Station& station) {
    kd5510::ndis::AdapterSetup setup;
    setup.NextDeviceObject = station.Lower();
    setup.RegistryFile = miniport_.RegistryFile(station.Index());
    setup.Protocol = &station.Binding();
    return miniport_.Host().AddAdapter(setup, &station.Adapter());
  }

  void Halt(Station& station) {
    miniport_.Host().HaltAdapter(station.Adapter());
    station.Adapter() = nullptr;
  }

 private:
  // Before the miniport bench, so that they outlive the driver.
  std::deque<std::unique_ptr<Station>> stations_;
  driver_test::MiniportBench miniport_;
};

}  // namespace datapath_test
