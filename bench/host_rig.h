// The driver host inside the bench's own process, as kd5510d runs it:
// simulated chips bound to the driver, their control devices served as
// endpoints in a temporary device directory that the tool's Win32 layer
// finds through KD5510_DEVICE_DIR, and the driver's output logged as at
// kd5510d's default level (its debug lines, one per memory write, only
// with -v). One at a time per process.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "bench/temp_tree.h"
#include "host/driver_host.h"
#include "host/log_routing.h"
#include "platform/ndis/device_registration.h"

namespace kd5510::bench {

class HostRig {
 public:
  HostRig(unsigned chips, uint32_t usbLatencyUs);
  // Stops the host (reporting a driver that left something behind).
  ~HostRig();
  HostRig(const HostRig&) = delete;
  HostRig& operator=(const HostRig&) = delete;

  // False with `error` set when the host does not start or an endpoint
  // does not appear.
  bool Start(std::string* error);

  host::DriverHost& Host() { return *host_; }
  const std::string& DeviceDir() const { return deviceDir_; }

 private:
  const unsigned chips_;
  const uint32_t usbLatencyUs_;
  TempTree tree_;
  std::string deviceDir_;
  host::LogRouting routing_;
  std::unique_ptr<ndis::ServedControlDevices> served_;
  std::unique_ptr<host::DriverHost> host_;
};

}  // namespace kd5510::bench
