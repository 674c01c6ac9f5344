// A host controller on a scripted bus device, with the client-side steps a driver
// takes: synchronous URBs through an I/O-manager IRP, and the selection of
// the configuration's first interface.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/kernel.h"
#include "platform/kernel/testing/verifier_guard.h"
#include "platform/usb/host_controller.h"
#include "platform/usb/usb.h"
#include "tests/support/usb/scripted_bus_device.h"
#include "tests/support/usb/urb_call.h"

namespace usb_test {

class HostControllerTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(test_support::StandardConfiguration()); }

  // A fresh scripted device with this configuration, and a controller on it.
  void Start(std::vector<uint8_t> configuration) {
    controller_.reset();
    device_ = std::make_unique<test_support::ScriptedBusDevice>(std::move(configuration));
    Attach(*device_);
  }

  // A new controller on `device`, recording its events.
  void Attach(kd5510::usb_device::UsbDevice& device, kd5510::usb::UsbCapture* capture = nullptr) {
    controller_.reset();
    kd5510::usb::HostControllerOptions options;
    options.name = "usb-test";
    options.bus = 1;
    options.deviceAddress = 2;
    options.capture = capture;
    options.observer = [this](const kd5510::usb::TransferEvent& event) {
      std::lock_guard<std::mutex> lock(events_mutex_);
      events_.push_back(event);
      // The data is valid only during the call.
      event_data_.emplace_back(event.data, event.data + event.dataLength);
    };
    controller_ = std::make_unique<kd5510::usb::UsbHostController>(device, options);
  }

  PDEVICE_OBJECT Lower() { return controller_->DeviceObject(); }

  // As a driver's synchronous submission: an I/O-manager IRP bound to an
  // event and a status block.
  NTSTATUS SubmitUrbSync(PVOID urb) {
    KEVENT event;
    IO_STATUS_BLOCK status{};
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, Lower(), nullptr, 0,
                                             nullptr, 0, TRUE, &event, &status);
    if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = urb;
    NTSTATUS result = IoCallDriver(Lower(), irp);
    if (result == STATUS_PENDING) {
      KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, nullptr);
      result = status.Status;
    }
    return result;
  }

  std::vector<uint8_t> ReadConfiguration() {
    std::vector<uint8_t> header(9);
    _URB_CONTROL_DESCRIPTOR_REQUEST urb{};
    urb.Hdr.Length = sizeof urb;
    urb.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
    urb.DescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    urb.TransferBuffer = header.data();
    urb.TransferBufferLength = 9;
    EXPECT_EQ(SubmitUrbSync(&urb), STATUS_SUCCESS);
    std::vector<uint8_t> whole(header[2] | header[3] << 8);
    urb.TransferBuffer = whole.data();
    urb.TransferBufferLength = static_cast<ULONG>(whole.size());
    EXPECT_EQ(SubmitUrbSync(&urb), STATUS_SUCCESS);
    return whole;
  }

  // Selects the first interface; returns its pipes by endpoint address.
  std::map<uint8_t, USBD_PIPE_INFORMATION> Configure(NTSTATUS expected = STATUS_SUCCESS) {
    std::vector<uint8_t> configuration = ReadConfiguration();
    auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
    USBD_INTERFACE_LIST_ENTRY list[2] = {
        {USBD_ParseConfigurationDescriptorEx(descriptor, descriptor, -1, -1, -1, -1, -1), nullptr},
        {nullptr, nullptr}};
    EXPECT_NE(list[0].InterfaceDescriptor, nullptr);
    if (list[0].InterfaceDescriptor == nullptr) return {};
    PURB urb = USBD_CreateConfigurationRequestEx(descriptor, list);
    EXPECT_NE(urb, nullptr);
    if (urb == nullptr) return {};
    EXPECT_EQ(SubmitUrbSync(urb), expected);
    std::map<uint8_t, USBD_PIPE_INFORMATION> pipes;
    PUSBD_PIPE_INFORMATION info = list[0].Interface->Pipes;
    for (ULONG i = 0; i < list[0].Interface->NumberOfPipes && expected == STATUS_SUCCESS; ++i) {
      pipes[info[i].EndpointAddress] = info[i];
    }
    last_interface_ = *list[0].Interface;
    configuration_handle_ = urb->UrbSelectConfiguration.ConfigurationHandle;
    ExFreePool(urb);
    return pipes;
  }

  std::vector<kd5510::usb::TransferEvent> Events() {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return events_;
  }
  std::vector<std::vector<uint8_t>> EventData() {
    std::lock_guard<std::mutex> lock(events_mutex_);
    return event_data_;
  }

  // Declared first: checks the ledger after everything else is gone.
  kd5510::kernel::testing::VerifierGuard guard_;
  std::mutex events_mutex_;
  std::vector<kd5510::usb::TransferEvent> events_;
  std::vector<std::vector<uint8_t>> event_data_;
  std::unique_ptr<test_support::ScriptedBusDevice> device_;
  std::unique_ptr<kd5510::usb::UsbHostController> controller_;
  USBD_INTERFACE_INFORMATION last_interface_{};
  USBD_CONFIGURATION_HANDLE configuration_handle_ = nullptr;
};

}  // namespace usb_test
