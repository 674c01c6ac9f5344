// The running host: the chip bench and the driver bound to its devices,
// and the hardware changes an operator makes on them. Changes are made one
// at a time.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/adapter_binding.h"
#include "host/chip_bench.h"
#include "host/options.h"
#include "host/real_bus.h"

namespace kd5510::host {

// The answer to an OID request: the miniport's status, the bytes it wrote
// (query) or read (set), and the bytes it reported as needed.
struct OidAnswer {
  NDIS_STATUS status = NDIS_STATUS_SUCCESS;
  ULONG bytesDone = 0;
  ULONG bytesNeeded = 0;
};

// One adapter as `ctl list` shows it.
struct AdapterListing {
  unsigned chip = 0;
  std::string controlDevice;  // KDUSBNETnn, empty without one
  DeviceId ids;
  UCHAR address[6] = {};
  bool addressKnown = false;
  bool linkUp = false;
  std::string interfaceName;  // empty without one
  bool interfaceGone = false;  // the kernel closed it (deleted from outside)
};

class DriverHost : private usb_libusb::HotplugListener {
 public:
  // Builds the bench, loads the driver and plugs in every chip; with --usb,
  // watches the machine's bus and plugs in every bound device as it
  // arrives. Null with `error` set when the bench cannot be built, the
  // driver does not load or libusb does not start.
  static std::unique_ptr<DriverHost> Start(const HostOptions& options, const std::string& stateDir,
                                           std::string* error);
  ~DriverHost() override;
  DriverHost(const DriverHost&) = delete;
  DriverHost& operator=(const DriverHost&) = delete;

  unsigned ChipCount() const;

  // Each returns false with `error` set for a chip index out of range or a
  // change that does not fit the chip's state.
  // The chip joins the bus and, when bound, gets an adapter.
  bool Plug(unsigned chip, std::string* error);
  // Surprise removal: the chip leaves the bus, its adapter halts.
  bool Unplug(unsigned chip, std::string* error);
  // Power cycle: unplug (when on the bus), then plug; the chip loads its
  // efuse again and a new adapter takes the lowest free control slot.
  bool Replug(unsigned chip, std::string* error);
  // The chip's cable plug in its jack (up) or out (down).
  bool SetLink(unsigned chip, bool up, std::string* error);

  // An OID query or set on the adapter of a chip, passed on the way a
  // protocol's request is; `buffer` is the information buffer. False with
  // `error` set when the chip has no adapter.
  bool QueryOid(unsigned chip, NDIS_OID oid, std::vector<UCHAR>* buffer, OidAnswer* answer,
                std::string* error);
  bool SetOid(unsigned chip, NDIS_OID oid, std::vector<UCHAR>* buffer, OidAnswer* answer,
              std::string* error);

  // Every adapter in chip order.
  std::vector<AdapterListing> ListAdapters();

  // Halts every adapter and unloads the driver, then ends the bench. True
  // when the driver left nothing behind. Later calls return the same.
  bool Stop();

  // For tests: the adapter on a chip, null when it has none.
  ndis::MiniportAdapter* Adapter(unsigned chip);
  ChipBench& Bench() { return *bench_; }
  // For tests: the chip's interface binding, null without --netdev.
  TapBinding* Interface(unsigned chip);

 private:
  DriverHost() = default;
  bool CheckIndex(unsigned chip, std::string* error) const;
  void PlugLocked(unsigned chip);
  void UnplugLocked(unsigned chip);
  ndis::MiniportAdapter* RunningAdapter(unsigned chip, std::string* error);
  // A bound device arrived on the machine's bus: Initialize, as a plug
  // does. It left: surprise removal, then Halt, as an unplug does.
  void DeviceArrived(libusb_device* device) override;
  void DeviceLeft(libusb_device* device) override;

  std::mutex lock_;
  std::unique_ptr<ChipBench> bench_;
  std::unique_ptr<AdapterBinding> binding_;
  std::unique_ptr<RealBus> real_;  // --usb only
  bool stopped_ = false;
  bool serving_ = false;  // started: the start's checks are behind it
  bool clean_ = true;
};

}  // namespace kd5510::host
