// One emulated usbdevfs node: the ioctls libusb sends to a device file,
// served by a model of the device (any usb_device::UsbDevice), the way the
// kernel would. URBs run against the model: control and OUT ones at once,
// IN ones pending in the model until it completes them or libusb discards
// them. A kernel driver can be made to hold interface 0, so that detaching
// it and giving it back can be watched; setting the configuration or
// claiming the interface while it holds on fails with EBUSY, as it does on
// a real system.
#pragma once

#include <umockdev.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "platform/usb_device/usb_device.h"

namespace kd5510::testing {

struct UsbdevfsCounts {
  unsigned detaches = 0;    // kernel driver taken off interface 0
  unsigned attaches = 0;    // ... and given back
  unsigned configurations = 0;  // SET_CONFIGURATION requests
  unsigned discards = 0;    // URBs libusb asked to cancel
  bool driverBound = false;     // the kernel driver holds interface 0 now
  std::set<unsigned> claimed;   // interfaces claimed through the node
  size_t pendingIn = 0;
};

class UsbdevfsServer {
 public:
  // `kernelDriver` empty: no kernel driver holds the interface.
  UsbdevfsServer(usb_device::UsbDevice& device, std::string kernelDriver);
  ~UsbdevfsServer();
  UsbdevfsServer(const UsbdevfsServer&) = delete;
  UsbdevfsServer& operator=(const UsbdevfsServer&) = delete;

  UMockdevIoctlBase* Handler() const { return handler_; }

  // The device left: every later request fails with ENODEV, as on a
  // disconnected node. URBs pending in the model end as the model ends
  // them.
  void Disconnect();
  UsbdevfsCounts Counts() const;

 private:
  struct PendingIn {
    UMockdevIoctlData* urb;
    UMockdevIoctlData* buffer;  // may be null (no data stage)
    uint64_t deviceId = 0;
  };

  static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                          gpointer self);
  void Handle(UMockdevIoctlClient* client);
  void SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  void DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
  int Standard(const UsbSetupPacket& setup);
  int DriverIoctl(UMockdevIoctlData* arg);
  void Reapable(UMockdevIoctlData* urb);

  usb_device::UsbDevice& device_;
  const std::string kernel_driver_;
  UMockdevIoctlBase* handler_;

  mutable std::mutex mutex_;
  std::condition_variable reapable_ready_;
  std::deque<UMockdevIoctlData*> reapable_;
  std::map<gulong, PendingIn> pending_in_;  // by the URB's address in the client
  UsbdevfsCounts counts_;
  bool gone_ = false;
  bool connected_ = false;  // the last driver ioctl was a connect
};

}  // namespace kd5510::testing
