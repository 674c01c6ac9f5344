// What the plug-and-play manager does for the driver: it loads the
// driver, reads each device's ids from its device descriptor, starts a
// miniport adapter on every device whose VID:PID is bound to the driver
// (others are logged and left alone), and halts the adapter when its
// device leaves.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/netif/chip_status_binding.h"
#include "host/options.h"
#include "host/netif/tap_binding.h"
#include "platform/kernel/device_object.h"
#include "platform/ndis/miniport_host.h"

namespace kd5510::host {

// The device descriptor's ids, read over the device's default pipe; false
// when the device does not answer with a device descriptor.
bool ReadDeviceIds(PDEVICE_OBJECT lowerDevice, DeviceId* ids);

// Whether every adapter becomes a network interface, and its name.
struct InterfaceSetup {
  bool netdev = false;
  std::string nameFormat = kDefaultNetdevName;  // %u: the chip index
};

class AdapterBinding {
 public:
  AdapterBinding(std::string stateDir, std::vector<DeviceId> binds,
                 InterfaceSetup interfaces = {});
  // Unloads a driver still loaded.
  ~AdapterBinding();
  AdapterBinding(const AdapterBinding&) = delete;
  AdapterBinding& operator=(const AdapterBinding&) = delete;

  // DriverEntry's status.
  NTSTATUS LoadDriver();

  // A device arrived for chip `chip` at `lowerDevice`: binds it when its
  // ids are listed. Returns Initialize's status, NDIS_STATUS_SUCCESS for a
  // device left alone, NDIS_STATUS_FAILURE when its ids cannot be read.
  NDIS_STATUS Attach(unsigned chip, PDEVICE_OBJECT lowerDevice);
  // The chip's device left or is leaving: halts its adapter, if it has one.
  void Detach(unsigned chip);

  ndis::MiniportAdapter* Adapter(unsigned chip) const;
  // The ids the chip's adapter was bound under.
  DeviceId Ids(unsigned chip) const;
  // The chip's interface binding (with --netdev), null without one.
  TapBinding* Interface(unsigned chip) const;
  // Why interfaces could not be made since the last call; empty when all were.
  std::string TakeInterfaceErrors();
  // The miniport host the adapters run in; OID requests go through it.
  ndis::MiniportHost& Host() { return host_; }

  // Halts every adapter, waits until their withdrawn control devices are
  // gone, and unloads the driver. True when the driver left nothing behind.
  bool HaltAllAndUnload();

 private:
  bool IsBound(const DeviceId& ids) const;

  const std::string stateDir_;
  const std::vector<DeviceId> binds_;
  const InterfaceSetup interfaces_;
  std::map<unsigned, DeviceId> ids_;
  std::string interfaceErrors_;
  // A chip's binding outlives each of its adapters and the miniport host.
  std::map<unsigned, std::unique_ptr<ChipStatusBinding>> bindings_;
  ndis::MiniportHost host_;
  std::map<unsigned, ndis::MiniportAdapter*> adapters_;
};

}  // namespace kd5510::host
