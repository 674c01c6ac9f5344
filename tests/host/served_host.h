// The driver host as the tests run it in-process: simulated chips bound to
// the driver, their control devices served as endpoints in a temporary
// device directory, state in a temporary state directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "common/chip_access.h"
#include "driver/control/adapter_context.h"
#include "host/driver_host.h"
#include "platform/ndis/device_registration.h"
#include "sim/chip.h"

namespace host_test {

// A fresh directory of mode 0700, removed with its contents at the end.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kd5510-host-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

inline bool PathExists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

class ServedHost {
 public:
  explicit ServedHost(unsigned chips, uint32_t usbLatencyUs = 0) {
    kd5510::ndis::ServeControlDevicesIn(devices_.Path());
    kd5510::host::HostOptions options;
    options.simulate = chips;
    options.binds = {kd5510::host::DefaultBinding()};
    options.usbLatencyUs = usbLatencyUs;
    std::string error;
    host_ = kd5510::host::DriverHost::Start(options, state_.Path(), &error);
    EXPECT_NE(host_, nullptr) << error;
  }
  ~ServedHost() {
    if (host_ != nullptr) {
      EXPECT_TRUE(host_->Stop()) << "the driver left something behind";
    }
    host_.reset();
    kd5510::ndis::ServeControlDevicesIn("");
  }
  ServedHost(const ServedHost&) = delete;
  ServedHost& operator=(const ServedHost&) = delete;

  bool Started() const { return host_ != nullptr; }
  kd5510::host::DriverHost& Host() { return *host_; }
  sim::Kd5510Chip& Chip(unsigned chip) { return host_->Bench().Chip(chip); }
  const std::string& DeviceDir() const { return devices_.Path(); }

  // <device dir>/KDUSBNET%02X
  std::string Endpoint(unsigned slot) const {
    char name[16];
    std::snprintf(name, sizeof name, "KDUSBNET%02X", slot);
    return devices_.Path() + "/" + name;
  }

  PADAPTER_CONTEXT Context(unsigned chip) {
    kd5510::ndis::MiniportAdapter* adapter = host_->Adapter(chip);
    return adapter != nullptr ? static_cast<PADAPTER_CONTEXT>(adapter->AdapterContext()) : nullptr;
  }

 private:
  // Destroyed last: the host ends before its directories go.
  TempDir devices_;
  TempDir state_;
  std::unique_ptr<kd5510::host::DriverHost> host_;
};

// The control transfers the chip saw since the last call, without the link
// poll's reads of REG_LINK_STATUS, which run on their own every few seconds.
inline std::vector<sim::ControlRecord> RequestTraffic(sim::Kd5510Chip& chip) {
  std::vector<sim::ControlRecord> traffic;
  for (sim::ControlRecord& record : chip.TakeControlLog()) {
    const bool linkPoll = record.setup.bmRequestType == kd5510::VENDOR_REQUEST_IN &&
                          record.setup.bRequest == kd5510::REQ_REGISTER &&
                          record.setup.wValue == kd5510::REG_LINK_STATUS;
    if (!linkPoll) traffic.push_back(std::move(record));
  }
  return traffic;
}

}  // namespace host_test
