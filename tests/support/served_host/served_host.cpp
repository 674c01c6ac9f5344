/*
 * Starts a driver host with simulated chips for a test, using one temporary directory for the
 * control devices and one for the host's state. The constructor sets up the served devices before
 * the host, and the destructor takes them down the other way round. RequestTraffic filters a
 * chip's control log for tests that compare requests.
 */
#include "tests/support/served_host/served_host.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/chip_access.h"
#include "common/device_names.h"
#include "platform/ndis/device_registration.h"

namespace kd5510::testing {

namespace {

ServedHostSetup ChipsOnly(unsigned chips, uint32_t usbLatencyUs) {
  ServedHostSetup setup;
  setup.chips = chips;
  setup.usbLatencyUs = usbLatencyUs;
  return setup;
}

}  // namespace

ServedHost::ServedHost(unsigned chips, uint32_t usbLatencyUs)
    : ServedHost(ChipsOnly(chips, usbLatencyUs)) {}

ServedHost::ServedHost(const ServedHostSetup& setup) {
  // A directory that could not be made has already failed the test; host_ then stays null, which
  // the destructor allows for.
  if (devices_.Path().empty() || state_.Path().empty()) return;
  served_ = std::make_unique<kd5510::ndis::ServedControlDevices>(devices_.Path().string());
  kd5510::host::HostOptions options;
  options.simulate = setup.chips;
  options.binds = {kd5510::host::DefaultBinding()};
  options.usbLatencyUs = setup.usbLatencyUs;
  options.cables = setup.cables;
  options.netdev = setup.netdev;
  // An empty name keeps the default that HostOptions brings along.
  if (!setup.netdevName.empty()) options.netdevName = setup.netdevName;
  std::string error;
  host_ = kd5510::host::DriverHost::Start(options, state_.Path().string(), &error);
  EXPECT_NE(host_, nullptr) << error;
}

ServedHost::~ServedHost() {
  // Stop is called while the served devices still exist, and its result becomes a test
  // expectation, so an unclean stop fails the test.
  if (host_ != nullptr) {
    EXPECT_TRUE(host_->Stop()) << "the driver left something behind";
  }
  host_.reset();
  served_.reset();
}

std::string ServedHost::Endpoint(unsigned slot) const {
  return devices_.Path().string() + "/" + kd5510::DeviceBaseName(slot);
}

// Needs a host that started, since host_ is used unchecked; a chip without an adapter gives
// nullptr.
PADAPTER_CONTEXT ServedHost::Context(unsigned chip) {
  kd5510::ndis::MiniportAdapter* adapter = host_->Adapter(chip);
  return adapter != nullptr ? static_cast<PADAPTER_CONTEXT>(adapter->AdapterContext()) : nullptr;
}

std::vector<sim::ControlRecord> RequestTraffic(sim::Kd5510Chip& chip) {
  std::vector<sim::ControlRecord> traffic;
  for (sim::ControlRecord& record : chip.TakeControlLog()) {
    // Only a record matching in all three fields is left out, so a read of another register, or a
    // different request type on this one, stays in its original order.
    const bool linkPoll = record.setup.bmRequestType == kd5510::VENDOR_REQUEST_IN &&
                          record.setup.bRequest == kd5510::REQ_REGISTER &&
                          record.setup.wValue == kd5510::REG_LINK_STATUS;
    if (!linkPoll) traffic.push_back(std::move(record));
  }
  return traffic;
}

}  // namespace kd5510::testing
