// A host controller over a real device: libusb opening a device that a
// umockdev test bed serves from a scripted model, with the client-side
// steps of a driver (synchronous URBs, selecting the first interface).
#pragma once

#include <gtest/gtest.h>
#include <libusb.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/usb.h"
#include "platform/usb_libusb/libusb_session.h"
#include "platform/usb_libusb/real_device.h"
#include "tests/support/umockdev_bus/umockdev_bus.h"
#include "tests/support/usb/scripted_bus_device.h"
#include "tests/support/usb/urb_call.h"

namespace usb_libusb_test {

constexpr uint8_t kAddress = 7;
constexpr char kKernelDriver[] = "kd_kernel_net";

// The libusb device at bus 1, `address`; null when libusb does not list it.
inline libusb_device* FindDevice(libusb_context* context, uint8_t address) {
  libusb_device** list = nullptr;
  const ssize_t count = libusb_get_device_list(context, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(list[i]) == 1 && libusb_get_device_address(list[i]) == address) {
      found = libusb_ref_device(list[i]);
    }
  }
  if (list != nullptr) libusb_free_device_list(list, 1);
  return found;
}

class RealBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kd5510::testing::UmockdevActive()) {
      GTEST_SKIP() << "needs umockdev's preload library (libumockdev-preload.so.0)";
    }
    ASSERT_TRUE(bus_.Plug(device_, kAddress, kKernelDriver));
    std::string error;
    session_ = kd5510::usb_libusb::LibusbSession::Create(&error);
    ASSERT_NE(session_, nullptr) << error;
    libusb_device* found = FindDevice(session_->Context(), kAddress);
    ASSERT_NE(found, nullptr);
    kd5510::usb_libusb::OpenFailure failure{};
    real_ = kd5510::usb_libusb::RealDevice::Open(found, {}, &failure, &error);
    libusb_unref_device(found);
    ASSERT_NE(real_, nullptr) << error;
    kd5510::usb::HostControllerOptions options;
    options.name = "usb-real";
    options.bus = real_->Bus();
    options.deviceAddress = real_->Address();
    controller_ = std::make_unique<kd5510::usb::UsbHostController>(*real_, options);
  }
  void TearDown() override { Close(); }

  // Ends the controller and lets go of the device.
  void Close() {
    controller_.reset();
    real_.reset();
  }

  PDEVICE_OBJECT Lower() { return controller_->DeviceObject(); }

  NTSTATUS Submit(PVOID urb) {
    usb_test::UrbCall call(Lower());
    return call.SendAndWait(urb);
  }

  // Selects the first interface; its pipes by endpoint address.
  std::map<uint8_t, USBD_PIPE_INFORMATION> Configure() {
    std::vector<uint8_t> configuration = test_support::StandardConfiguration();
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, -1, -1, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    std::map<uint8_t, USBD_PIPE_INFORMATION> pipes;
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
    if (urb == nullptr) return pipes;
    if (Submit(urb) == STATUS_SUCCESS) {
      for (ULONG i = 0; i < list[0].Interface->NumberOfPipes; ++i) {
        pipes[list[0].Interface->Pipes[i].EndpointAddress] = list[0].Interface->Pipes[i];
      }
    }
    ExFreePool(urb);
    return pipes;
  }

  // Declared first: checks the ledger after everything else is gone. The
  // model outlives the bus that serves it.
  kd5510::kernel::testing::VerifierGuard guard_;
  test_support::ScriptedBusDevice device_;
  kd5510::testing::UmockdevBus bus_;
  std::unique_ptr<kd5510::usb_libusb::LibusbSession> session_;
  std::unique_ptr<kd5510::usb_libusb::RealDevice> real_;
  std::unique_ptr<kd5510::usb::UsbHostController> controller_;
};

}  // namespace usb_libusb_test
