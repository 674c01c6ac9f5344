/*
 * Starts the driver host inside the calling process and takes it down again. Start prepares the
 * directories, sets up the serving of control devices, starts the host and then polls until each
 * chip's endpoint exists. If it fails part way, what was already built stays in the members until
 * the destructor releases it.
 */
#include "bench/host_rig.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <sys/stat.h>

#include "bench/adapter_rig.h"
#include "common/device_names.h"
#include "platform/ndis/device_registration.h"

namespace kd5510::bench {

HostRig::HostRig(unsigned chips, uint32_t usbLatencyUs)
    : chips_(chips), usbLatencyUs_(usbLatencyUs) {}

HostRig::~HostRig() {
  if (host_ != nullptr && !host_->Stop()) {
    std::fprintf(stderr, "bench: the driver left something behind\n");
  }
  // The host goes before the control device server, the reverse of the order in Start.
  host_.reset();
  served_.reset();
}

bool HostRig::Start(std::string* error) {
  // Done before anything is set up here, as only one rig may run in the process at a time.
  DropSharedAdapterRig();
  deviceDir_ = tree_.Sub("devices");
  const std::string stateDir = tree_.Sub("state");
  if (deviceDir_.empty() || stateDir.empty()) {
    *error = "no temporary directory";
    return false;
  }
  setenv("KD5510_DEVICE_DIR", deviceDir_.c_str(), 1);
  served_ = std::make_unique<ndis::ServedControlDevices>(deviceDir_);
  host::HostOptions options;
  options.simulate = chips_;
  options.binds = {host::DefaultBinding()};
  options.usbLatencyUs = usbLatencyUs_;
  host_ = host::DriverHost::Start(options, stateDir, error);
  if (host_ == nullptr) return false;

  // Every adapter's endpoint is there once Initialize has returned; wait a
  // little all the same, so a slow start does not count as a failure.
  for (unsigned slot = 0; slot < chips_; ++slot) {
    const std::string path = deviceDir_ + "/" + DeviceBaseName(slot);
    struct stat info {};
    // Set anew for each slot, so several slow endpoints can together take longer than 10 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (stat(path.c_str(), &info) != 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        *error = "no endpoint at " + path;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return true;
}

}  // namespace kd5510::bench
