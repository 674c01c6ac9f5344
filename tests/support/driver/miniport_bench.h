// The driver loaded into the miniport host, with adapters started on a test
// lower device and their registry keys in a temporary state directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "driver/control/adapter_context.h"
#include "driver/miniport/miniport.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/miniport_host.h"
#include "platform/ndis/registry_file.h"
#include "tests/support/process/temp_dir.h"

namespace driver_test {

inline LONG RefCountOf(PADAPTER_CONTEXT adapter) {
  return __atomic_load_n(&adapter->RefCount, __ATOMIC_SEQ_CST);
}

// Members are destroyed in reverse: the host (which unloads the driver)
// goes before the state directory and the verifier guard's ledger check.
class MiniportBench {
 public:
  MiniportBench() {
    EXPECT_FALSE(state_.Path().empty());
    EXPECT_EQ(host_.Load(DriverEntry, DRIVER_SERVICE_NAME), STATUS_SUCCESS);
  }

  kd5510::ndis::MiniportHost& Host() { return host_; }
  std::string StateDir() const { return state_.Path().string(); }
  std::string RegistryFile(unsigned chip) const {
    return kd5510::ndis::RegistryFilePath(state_.Path().string(), chip);
  }

  // Starts an adapter on `lower`; returns Initialize's status.
  NDIS_STATUS Add(PDEVICE_OBJECT lower, unsigned chip, kd5510::ndis::MiniportAdapter** adapter,
                  std::vector<NDIS_MEDIUM> media = {NdisMedium802_3}) {
    kd5510::ndis::AdapterSetup setup;
    setup.NextDeviceObject = lower;
    setup.RegistryFile = RegistryFile(chip);
    setup.Defaults = DriverInstallationDefaults();
    setup.Media = std::move(media);
    return host_.AddAdapter(setup, adapter);
  }

  static PADAPTER_CONTEXT Context(kd5510::ndis::MiniportAdapter* adapter) {
    return static_cast<PADAPTER_CONTEXT>(adapter->AdapterContext());
  }

 private:
  kd5510::testing::TempDir state_;
  kd5510::ndis::MiniportHost host_;
};

}  // namespace driver_test
