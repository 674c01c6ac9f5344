/*
 * Runs the driver on simulated chips and, with the usb option, on devices of the real bus, making
 * one change at a time. Start builds the bench, loads the driver through the binding, plugs in the
 * chips and only then watches the real bus. From then on plug, link and OID calls take lock_ and
 * refuse once stopped_ is set. Stop halts the adapters before it destroys the buses beneath them.
 */
#include "host/driver_host.h"

#include <cstdio>

#include "host/log/host_log.h"
#include "platform/ndis/device_registration.h"
#include "platform/ndis/oids.h"

namespace kd5510::host {

std::unique_ptr<DriverHost> DriverHost::Start(const HostOptions& options,
                                              const std::string& stateDir, std::string* error) {
  std::unique_ptr<DriverHost> host(new DriverHost());
  BenchSetup setup;
  setup.chips = options.simulate;
  setup.stateDir = stateDir;
  setup.capture = options.capture;
  setup.cables = options.cables;
  setup.wires = options.wires;
  setup.controlLatency = std::chrono::microseconds(options.usbLatencyUs);
  host->bench_ = ChipBench::Create(setup, error);
  if (host->bench_ == nullptr) return nullptr;
  if (options.usb) {
    // The real bus gets a plain pointer to the capture that the bench owns, so the bench must
    // exist first and be destroyed last.
    host->real_ = RealBus::Create(host->bench_->Capture(), error);
    if (host->real_ == nullptr) return nullptr;
  }

  InterfaceSetup interfaces;
  interfaces.netdev = options.netdev;
  interfaces.nameFormat = options.netdevName;
  host->binding_ = std::make_unique<AdapterBinding>(stateDir, options.binds, interfaces);
  const NTSTATUS loaded = host->binding_->LoadDriver();
  if (!NT_SUCCESS(loaded)) {
    char text[64];
    std::snprintf(text, sizeof text, "the driver did not load (0x%08X)",
                  static_cast<unsigned>(loaded));
    *error = text;
    // With the binding gone, the Stop that runs from the host's destructor has nothing to halt or
    // unload for a driver that never loaded.
    host->binding_.reset();
    return nullptr;
  }

  {
    // serving_ is still false here, so PlugLocked leaves interface errors in the binding and the
    // check after the loop sees those of all chips together.
    std::lock_guard<std::mutex> lock(host->lock_);
    for (unsigned chip = 0; chip < host->bench_->Count(); ++chip) host->PlugLocked(chip);
  }
  // An interface that cannot be made at start stops the start; those made
  // go with the host.
  const std::string interfaceErrors = host->binding_->TakeInterfaceErrors();
  if (!interfaceErrors.empty()) {
    *error = interfaceErrors;
    host->Stop();
    return nullptr;
  }
  // lock_ is free again at this point, as DeviceArrived takes it. If watching fails, the host's
  // destructor halts the adapters made so far.
  if (host->real_ != nullptr && !host->real_->Watch(options.binds, *host, error)) return nullptr;
  host->serving_ = true;
  return host;
}

DriverHost::~DriverHost() { Stop(); }

unsigned DriverHost::ChipCount() const { return bench_->Count(); }

bool DriverHost::CheckIndex(unsigned chip, std::string* error) const {
  if (chip < bench_->Count()) return true;
  *error = "there is no chip " + std::to_string(chip) + " (the host has " +
           std::to_string(bench_->Count()) + ")";
  return false;
}

// The caller holds lock_ and has made sure that the chip is off the bus. A chip that gets no
// adapter stays on the bus all the same: ListAdapters skips it and RunningAdapter reports it.
void DriverHost::PlugLocked(unsigned chip) {
  PDEVICE_OBJECT lower = bench_->PlugIn(chip);
  binding_->Attach(chip, lower);
  // Once serving, an interface that cannot be made is logged and the
  // adapter runs without one; only the start gathers the reasons.
  if (serving_) binding_->TakeInterfaceErrors();
}

// The caller holds lock_, and the chip must be on the bus. The controller goes last because Detach
// still works with the lower device that belongs to it.
void DriverHost::UnplugLocked(unsigned chip) {
  // The device is gone before the driver hears of it, as in a surprise
  // removal: Halt runs against a chip that no longer answers.
  bench_->PullOut(chip);
  binding_->Detach(chip);
  bench_->ReleaseController(chip);
}

bool DriverHost::Plug(unsigned chip, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  if (stopped_) {
    *error = "the host is stopping";
    return false;
  }
  if (!CheckIndex(chip, error)) return false;
  if (bench_->OnBus(chip)) {
    *error = "chip " + std::to_string(chip) + " is already plugged in";
    return false;
  }
  ChipLog(chip, "plugged in");
  PlugLocked(chip);
  return true;
}

bool DriverHost::Unplug(unsigned chip, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  if (stopped_) {
    *error = "the host is stopping";
    return false;
  }
  if (!CheckIndex(chip, error)) return false;
  if (!bench_->OnBus(chip)) {
    *error = "chip " + std::to_string(chip) + " is not plugged in";
    return false;
  }
  ChipLog(chip, "unplugged");
  UnplugLocked(chip);
  return true;
}

bool DriverHost::Replug(unsigned chip, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  if (stopped_) {
    *error = "the host is stopping";
    return false;
  }
  if (!CheckIndex(chip, error)) return false;
  ChipLog(chip, "replugged (power cycle)");
  // A chip that is off the bus is accepted here, unlike in Unplug, and is simply plugged in.
  if (bench_->OnBus(chip)) UnplugLocked(chip);
  PlugLocked(chip);
  return true;
}

bool DriverHost::SetLink(unsigned chip, bool up, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  if (stopped_) {
    *error = "the host is stopping";
    return false;
  }
  if (!CheckIndex(chip, error)) return false;
  ChipLog(chip, up ? "cable plugged in" : "cable pulled out");
  bench_->SetCablePlugged(chip, up);
  return true;
}

void DriverHost::DeviceArrived(libusb_device* device) {
  std::lock_guard<std::mutex> lock(lock_);
  unsigned chip = 0;
  // A device that already has an index is skipped, so a repeated arrival does not bind it twice.
  if (stopped_ || real_->IndexOf(device, &chip)) return;
  PDEVICE_OBJECT lower = real_->PlugIn(device, &chip);
  if (lower == nullptr) return;
  // A device the driver does not take goes back to its kernel driver.
  if (binding_->Attach(chip, lower) != NDIS_STATUS_SUCCESS || binding_->Adapter(chip) == nullptr) {
    real_->Release(chip);
  }
}

void DriverHost::DeviceLeft(libusb_device* device) {
  std::lock_guard<std::mutex> lock(lock_);
  unsigned chip = 0;
  // A device that was never taken, or was released again because no adapter came up, has no index
  // and needs no removal.
  if (stopped_ || !real_->IndexOf(device, &chip)) return;
  ChipLog(chip, "unplugged");
  real_->PullOut(chip);
  binding_->Detach(chip);
  real_->Release(chip);
}

// Works at any stage of a start, since the destructor calls it for a half-built host too; hence
// the null tests on each part. The first call does the work, and later ones return the stored
// clean_.
bool DriverHost::Stop() {
  // A device arriving or leaving meanwhile waits for the lock.
  if (real_ != nullptr) real_->StopWatching();
  std::lock_guard<std::mutex> lock(lock_);
  if (stopped_) return clean_;
  // Set before the teardown, so that callers waiting for lock_ turn back instead of using the null
  // bench_ and binding_ left behind.
  stopped_ = true;
  if (binding_ != nullptr) clean_ = binding_->HaltAllAndUnload();
  binding_.reset();
  // After Halt: each device goes back to its kernel driver.
  real_.reset();
  // Read after the halts, so that a write failure during them is still reported, and before the
  // bench goes, which owns the capture.
  const std::string captureError = bench_ != nullptr ? bench_->CaptureError() : std::string();
  if (!captureError.empty()) HostError("the capture is incomplete: %s", captureError.c_str());
  bench_.reset();
  return clean_;
}

// The caller holds lock_ and keeps it while it uses the adapter. An error is set whenever the
// result is null.
ndis::MiniportAdapter* DriverHost::RunningAdapter(unsigned chip, std::string* error) {
  if (stopped_) {
    *error = "the host is stopping";
    return nullptr;
  }
  // The real bus is asked first because its chip numbers need not lie in the bench's range. With 2
  // simulated chips, number 2 passes if the real bus holds it; otherwise CheckIndex rejects it, as
  // only 0 and 1 exist.
  const bool real = real_ != nullptr && real_->Holds(chip);
  if (!real && !CheckIndex(chip, error)) return nullptr;
  ndis::MiniportAdapter* adapter = binding_->Adapter(chip);
  if (adapter == nullptr) *error = "chip " + std::to_string(chip) + " has no adapter";
  return adapter;
}

// Requests are made under the host's lock, so the adapter cannot halt
// while the miniport answers.
bool DriverHost::QueryOid(unsigned chip, NDIS_OID oid, std::vector<UCHAR>* buffer,
                          OidAnswer* answer, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  ndis::MiniportAdapter* adapter = RunningAdapter(chip, error);
  if (adapter == nullptr) return false;
  // Returning true means only that the miniport was asked; its refusal is in answer->status. An
  // empty buffer goes down as null with length 0.
  answer->status = binding_->Host().QueryInformation(
      adapter, oid, buffer->empty() ? nullptr : buffer->data(),
      static_cast<ULONG>(buffer->size()), &answer->bytesDone, &answer->bytesNeeded);
  return true;
}

bool DriverHost::SetOid(unsigned chip, NDIS_OID oid, std::vector<UCHAR>* buffer,
                        OidAnswer* answer, std::string* error) {
  std::lock_guard<std::mutex> lock(lock_);
  ndis::MiniportAdapter* adapter = RunningAdapter(chip, error);
  if (adapter == nullptr) return false;
  answer->status = binding_->Host().SetInformation(
      adapter, oid, buffer->empty() ? nullptr : buffer->data(),
      static_cast<ULONG>(buffer->size()), &answer->bytesDone, &answer->bytesNeeded);
  return true;
}

// The lock covers just the lookup. The caller must see to it that no unplug or stop halts the
// adapter while the pointer is in use.
ndis::MiniportAdapter* DriverHost::Adapter(unsigned chip) {
  std::lock_guard<std::mutex> lock(lock_);
  return binding_ != nullptr ? binding_->Adapter(chip) : nullptr;
}

}  // namespace kd5510::host

namespace kd5510::host {

std::vector<AdapterListing> DriverHost::ListAdapters() {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<AdapterListing> listing;
  if (stopped_) return listing;
  for (unsigned chip = 0; chip < bench_->Count(); ++chip) {
    ndis::MiniportAdapter* adapter = binding_->Adapter(chip);
    if (adapter == nullptr) continue;
    AdapterListing entry;
    entry.chip = chip;
    entry.controlDevice = ndis::RegisteredDeviceOf(adapter->MiniportAdapterHandle());
    entry.ids = binding_->Ids(chip);
    ULONG written = 0;
    ULONG needed = 0;
    // The miniport is asked directly, as QueryOid would take lock_ a second time and std::mutex is
    // not recursive. A failed query leaves addressKnown false and the entry is listed anyway.
    entry.addressKnown =
        binding_->Host().QueryInformation(adapter, OID_802_3_CURRENT_ADDRESS, entry.address,
                                          sizeof entry.address, &written, &needed) ==
        NDIS_STATUS_SUCCESS;
    // Starts as something other than 0, so the link shows as up only when the query succeeds and
    // really writes 0.
    ULONG media = 1;
    if (binding_->Host().QueryInformation(adapter, OID_GEN_MEDIA_CONNECT_STATUS, &media,
                                          sizeof media, &written, &needed) == NDIS_STATUS_SUCCESS) {
      entry.linkUp = media == 0;  // NdisMediaStateConnected
    }
    // A binding can exist without a bound interface; the name then stays empty.
    if (TapBinding* tap = binding_->Interface(chip); tap != nullptr && tap->Bound()) {
      entry.interfaceName = tap->InterfaceName();
      entry.interfaceGone = tap->Gone();
    }
    listing.push_back(entry);
  }
  return listing;
}

TapBinding* DriverHost::Interface(unsigned chip) {
  std::lock_guard<std::mutex> lock(lock_);
  return binding_ != nullptr ? binding_->Interface(chip) : nullptr;
}

}  // namespace kd5510::host
