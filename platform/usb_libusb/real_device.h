// A device on the machine's own bus, driven through libusb: the same
// transfer-level surface the chip model offers the virtual host
// controller, so that one controller serves both and the driver's URBs
// reach real hardware unchanged.
//
// - Control transfers go out as they are, with three standard requests
//   taken over because the kernel must know of them: SET_CONFIGURATION
//   (libusb_set_configuration, the kernel's own interface drivers detached
//   first and our claims on the interfaces taken after), SET_INTERFACE and
//   CLEAR_FEATURE(ENDPOINT_HALT).
// - Every transfer completes on the session's event thread: IN transfers
//   are asynchronous; control and bulk OUT transfers wait for their
//   completion there (with a time-out) instead of running libusb's blocking
//   calls beside the event thread (see waited_transfer.h).
// - Destruction cancels IN transfers still pending and waits for them,
//   releases the interfaces and gives each interface back to the kernel
//   driver that had it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/usb_device/usb_device.h"

struct libusb_device;
struct libusb_device_handle;
struct libusb_transfer;

namespace kd5510::usb_libusb {

// libusb_open, or a test's stand-in for it.
using OpenFunction = std::function<int(libusb_device*, libusb_device_handle**)>;

enum class OpenFailure { None, Access, Gone, Other };

struct RealDeviceOptions {
  // A transfer the device neither answers nor refuses in this time fails.
  std::chrono::milliseconds controlTimeout{5000};
  std::chrono::milliseconds bulkOutTimeout{5000};
  OpenFunction open;  // empty: libusb_open
  // Lines worth an operator's attention (a kernel driver detached or given
  // back, a claim refused). May be empty.
  std::function<void(const std::string&)> log;
};

class RealDevice : public usb_device::UsbDevice {
 public:
  // Opens `device`. Null with `failure` and `error` set when it cannot be
  // opened.
  static std::unique_ptr<RealDevice> Open(libusb_device* device, RealDeviceOptions options,
                                          OpenFailure* failure, std::string* error);
  ~RealDevice() override;
  RealDevice(const RealDevice&) = delete;
  RealDevice& operator=(const RealDevice&) = delete;

  uint8_t Bus() const { return bus_; }
  uint8_t Address() const { return address_; }

  // Interfaces whose kernel driver was detached and not yet given back.
  std::vector<int> DetachedInterfaces() const;
  // IN transfers submitted and not yet completed.
  size_t PendingIn() const;

  usb_device::UsbResult Control(const UsbSetupPacket& setup, uint8_t* data) override;
  usb_device::UsbResult BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) override;
  uint64_t SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                    usb_device::InCompletion completion) override;
  // Asks libusb to cancel; the transfer completes with Cancelled later, on
  // the event thread, unless it completes otherwise first. Always false.
  bool CancelIn(uint64_t id) override;

 private:
  struct InRecord;

  RealDevice(libusb_device_handle* handle, RealDeviceOptions options);
  static void InDone(libusb_transfer* transfer);
  void FinishIn(InRecord* record, usb_device::UsbResult result);

  usb_device::UsbResult ControlTransfer(const UsbSetupPacket& setup, uint8_t* data);
  usb_device::UsbResult SelectConfiguration(uint8_t value);
  void DetachKernelDrivers(const std::vector<int>& interfaces);
  void ReleaseInterfaces();
  void GiveBackInterfaces();
  void Log(const std::string& line) const;

  libusb_device_handle* const handle_;
  const RealDeviceOptions options_;
  uint8_t bus_ = 0;
  uint8_t address_ = 0;

  // Touched only by the controller's control thread (and the destructor).
  std::vector<int> claimed_;
  std::vector<int> detached_;

  mutable std::mutex mutex_;
  std::condition_variable idle_;
  std::map<uint64_t, libusb_transfer*> pending_;
  size_t in_flight_ = 0;  // pending, or completing
  uint64_t next_id_ = 1;
};

}  // namespace kd5510::usb_libusb
