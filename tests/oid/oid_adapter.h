// One adapter started by the driver on the chip model, with its OID
// requests made through the miniport host the way a protocol makes them,
// and direct looks at the chip's PHY that bypass the driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/chip_access.h"
#include "driver/control/adapter_context.h"
#include "driver/miniport/miniport.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/registry_file.h"
#include "tests/oid/oid_bytes.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace oid_test {

struct QueryResult {
  NDIS_STATUS status;
  ULONG written;
  ULONG needed;
  Bytes buffer;  // the whole information buffer afterwards
};

struct SetResult {
  NDIS_STATUS status;
  ULONG read;
  ULONG needed;
};

using RegistryValues = std::vector<std::pair<std::string, std::string>>;

class OidAdapter {
 public:
  // Starts the adapter with the installation defaults, changed by
  // `registry`.
  explicit OidAdapter(kd5510::sim::ChipOptions options = {}, const RegistryValues& registry = {})
      : bench_(std::move(options)) {
    const std::string key = driver_.RegistryFile(0);
    EXPECT_EQ(kd5510::ndis::EnsureRegistryKey(key, DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);
    for (const auto& [keyword, value] : registry) {
      EXPECT_EQ(kd5510::ndis::UpdateRegistryValue(key, keyword, value), NDIS_STATUS_SUCCESS);
    }
    EXPECT_EQ(driver_.Add(bench_.Lower(), 0, &adapter_), NDIS_STATUS_SUCCESS);
  }
  ~OidAdapter() {
    bench_.Chip().ClearStallRules();
    if (adapter_ != nullptr) driver_.Host().HaltAdapter(adapter_);
  }
  OidAdapter(const OidAdapter&) = delete;
  OidAdapter& operator=(const OidAdapter&) = delete;

  bool Started() const { return adapter_ != nullptr; }
  PADAPTER_CONTEXT Context() { return driver_test::MiniportBench::Context(adapter_); }
  driver_test::ChipBench& Bench() { return bench_; }
  kd5510::sim::Kd5510Chip& Chip() { return bench_.Chip(); }
  kd5510::ndis::MiniportHost& Host() { return driver_.Host(); }
  kd5510::ndis::MiniportAdapter* Adapter() { return adapter_; }

  // A query with an information buffer of `length` bytes that starts as
  // `initial`.
  QueryResult Query(NDIS_OID oid, ULONG length, const Bytes& initial = {}) {
    QueryResult result{};
    result.buffer.assign(length, 0xA5);
    std::copy_n(initial.begin(), std::min<size_t>(initial.size(), length), result.buffer.begin());
    result.status = driver_.Host().QueryInformation(
        adapter_, oid, length == 0 ? nullptr : result.buffer.data(), length, &result.written,
        &result.needed);
    return result;
  }

  SetResult Set(NDIS_OID oid, Bytes buffer) {
    SetResult result{};
    result.status = driver_.Host().SetInformation(adapter_, oid,
                                                  buffer.empty() ? nullptr : buffer.data(),
                                                  static_cast<ULONG>(buffer.size()), &result.read,
                                                  &result.needed);
    return result;
  }

  // A PHY register read straight from the chip model, not through the
  // driver; leaves one select write and one read in the control log.
  uint16_t ReadPhy(uint16_t reg) {
    uint8_t select[4] = {0, 0, static_cast<uint8_t>(reg), 0};
    Chip().Control({kd5510::VENDOR_REQUEST_OUT, kd5510::REQ_REGISTER, kd5510::REG_PHY_ACCESS,
                    kd5510::REGISTER_INDEX_WRITE, 4},
                   select);
    uint8_t value[4] = {};
    Chip().Control({kd5510::VENDOR_REQUEST_IN, kd5510::REQ_REGISTER, kd5510::REG_PHY_ACCESS,
                    kd5510::REGISTER_INDEX_READ, 4},
                   value);
    return static_cast<uint16_t>(value[0] | value[1] << 8);
  }

 private:
  kd5510::kernel::testing::VerifierGuard guard_;
  driver_test::ChipBench bench_;
  driver_test::MiniportBench driver_;
  kd5510::ndis::MiniportAdapter* adapter_ = nullptr;
};

}  // namespace oid_test
