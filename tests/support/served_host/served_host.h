// The driver host as the tests run it in-process: simulated chips bound to
// the driver, their control devices served as endpoints in a temporary
// device directory, state in a temporary state directory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/control/adapter_context.h"
#include "host/driver_host.h"
#include "platform/ndis/device_registration.h"
#include "sim/chip.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510::testing {

struct ServedHostSetup {
  unsigned chips = 1;
  uint32_t usbLatencyUs = 0;
  std::vector<kd5510::host::CablePair> cables;  // chips wired to each other
  bool netdev = false;                          // every adapter a network interface
  std::string netdevName;                       // their names, one %u for the chip
};

class ServedHost {
 public:
  explicit ServedHost(unsigned chips, uint32_t usbLatencyUs = 0);
  explicit ServedHost(const ServedHostSetup& setup);
  ~ServedHost();
  ServedHost(const ServedHost&) = delete;
  ServedHost& operator=(const ServedHost&) = delete;

  bool Started() const { return host_ != nullptr; }
  kd5510::host::DriverHost& Host() { return *host_; }
  sim::Kd5510Chip& Chip(unsigned chip) { return host_->Bench().Chip(chip); }
  std::string DeviceDir() const { return devices_.Path().string(); }
  std::string StateDir() const { return state_.Path().string(); }

  // <device dir>/KDUSBNET%02X
  std::string Endpoint(unsigned slot) const;

  PADAPTER_CONTEXT Context(unsigned chip);

 private:
  // Destroyed last: the host ends before its directories go.
  TempDir devices_;
  TempDir state_;
  std::unique_ptr<kd5510::ndis::ServedControlDevices> served_;
  std::unique_ptr<kd5510::host::DriverHost> host_;
};

// The control transfers the chip saw since the last call, without the link
// poll's reads of REG_LINK_STATUS, which run on their own every few seconds.
std::vector<sim::ControlRecord> RequestTraffic(sim::Kd5510Chip& chip);

}  // namespace kd5510::testing
