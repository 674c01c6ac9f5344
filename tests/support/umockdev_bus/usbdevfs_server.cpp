/*
 * Answers the usbdevfs ioctls libusb makes on one device node by calling a model device, and keeps
 * the state the kernel would: who holds each interface, which URBs wait and which are done. A
 * submitted control or OUT transfer runs on the model at once, while an IN transfer waits until
 * the model completes it. Either way the finished URB joins one queue, from which a reap hands it
 * back to the client. One mutex guards this shared state; it is released before the model is
 * called, because a completion takes it again.
 */
#include "tests/support/umockdev_bus/usbdevfs_server.h"

#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <vector>

namespace kd5510::testing {

namespace {

using usb_device::UsbResult;
using usb_device::UsbStatus;

// A reap that finds nothing waits this long for a completion before it
// answers EAGAIN: libusb polls a device file that is always ready here, and
// the wait keeps its event loop from spinning.
constexpr auto kReapWait = std::chrono::milliseconds(1);

// Tells libusb what it may rely on; USBDEVFS_CAP_REAP_AFTER_DISCONNECT holds because Handle lets
// reaps through after the device is gone.
constexpr uint32_t kCapabilities = USBDEVFS_CAP_BULK_CONTINUATION |
                                   USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
                                   USBDEVFS_CAP_REAP_AFTER_DISCONNECT | USBDEVFS_CAP_ZERO_PACKET;

// The URB status the kernel reports for each outcome.
int UrbStatusOf(UsbStatus status) {
  switch (status) {
    case UsbStatus::Done:
      return 0;
    case UsbStatus::Stall:
      return -EPIPE;
    case UsbStatus::Cancelled:
      return -ENOENT;
    case UsbStatus::DeviceGone:
      return -ENODEV;
    case UsbStatus::Failed:
      return -EPROTO;
  }
  return -EPROTO;
}

// An ioctl's answer for a request the device answered on its default pipe.
int ErrnoOf(UsbStatus status) { return status == UsbStatus::Done ? 0 : -UrbStatusOf(status); }

// Follows the client's pointer at `offset` to a local copy of `length` bytes. The caller owns the
// returned reference; what it changes in the copy reaches the client when the ioctl is completed.
UMockdevIoctlData* Resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  return umockdev_ioctl_data_resolve(data, offset, length, nullptr);
}

// Ends the ioctl as a system call does: 0 on success, otherwise -1 with `error` as errno.
void Answer(UMockdevIoctlClient* client, int error) {
  umockdev_ioctl_client_complete(client, error == 0 ? 0 : -1, error);
}

}  // namespace

UsbdevfsServer::UsbdevfsServer(usb_device::UsbDevice& device, std::string kernelDriver)
    : device_(device), kernel_driver_(std::move(kernelDriver)), handler_(umockdev_ioctl_base_new()) {
  // A named kernel driver starts out bound, so interface 0 cannot be claimed until it is detached.
  counts_.driverBound = !kernel_driver_.empty();
  g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(OnIoctl), this);
}

UsbdevfsServer::~UsbdevfsServer() {
  // The model must not write into buffers that go now.
  std::vector<uint64_t> cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& [key, pending] : pending_in_) cancel.push_back(pending.deviceId);
  }
  // Done without the lock, which the completion in SubmitUrb takes. Transfers it completes move to
  // reapable_; the ones still pending are dropped below.
  for (uint64_t id : cancel) device_.CancelIn(id);
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto& [key, pending] : pending_in_) {
    if (pending.buffer != nullptr) g_object_unref(pending.buffer);
    g_object_unref(pending.urb);
  }
  for (UMockdevIoctlData* urb : reapable_) g_object_unref(urb);
  g_object_unref(handler_);
}

void UsbdevfsServer::Disconnect() {
  std::lock_guard<std::mutex> lock(mutex_);
  gone_ = true;
  counts_.driverBound = false;
  // Wakes a waiting reap, so it answers ENODEV without sitting out its wait. URBs that are already
  // done stay in the queue.
  reapable_ready_.notify_all();
}

UsbdevfsCounts UsbdevfsServer::Counts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  UsbdevfsCounts counts = counts_;
  counts.pendingIn = pending_in_.size();
  return counts;
}

gboolean UsbdevfsServer::OnIoctl(UMockdevIoctlBase* /*handler*/, UMockdevIoctlClient* client,
                                 gpointer self) {
  // TRUE tells umockdev that the request was handled here; each path through Handle completes the
  // client itself.
  static_cast<UsbdevfsServer*>(self)->Handle(client);
  return TRUE;
}

void UsbdevfsServer::Handle(UMockdevIoctlClient* client) {
  const gulong request = umockdev_ioctl_client_get_request(client);
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  bool gone = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    gone = gone_;
  }
  // Reaps and discards still work after the removal, so the client can collect the URBs it has
  // outstanding; other requests get ENODEV.
  if (gone && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY &&
      request != USBDEVFS_DISCARDURB) {
    Answer(client, ENODEV);
    return;
  }
  switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
      UMockdevIoctlData* value = Resolve(arg, 0, sizeof(uint32_t));
      std::memcpy(value->data, &kCapabilities, sizeof kCapabilities);
      g_object_unref(value);
      Answer(client, 0);
      return;
    }
    case USBDEVFS_SUBMITURB:
      SubmitUrb(client, arg);
      return;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
      ReapUrb(client, arg);
      return;
    case USBDEVFS_DISCARDURB:
      DiscardUrb(client, arg);
      return;
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_CLEAR_HALT: {
      // These four requests all point to an int: a configuration, interface or endpoint number.
      UMockdevIoctlData* value = Resolve(arg, 0, sizeof(int));
      int number = 0;
      std::memcpy(&number, value->data, sizeof number);
      g_object_unref(value);
      int error = 0;
      bool toDevice = false;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (request == USBDEVFS_SETCONFIGURATION) {
          // Counts refused requests too.
          ++counts_.configurations;
          // The kernel refuses while any interface is held.
          error = counts_.driverBound || !counts_.claimed.empty() ? EBUSY : 0;
          toDevice = error == 0;
        } else if (request == USBDEVFS_CLAIMINTERFACE) {
          // Only interface 0 can have a kernel driver. Claiming an interface that is already
          // claimed succeeds and changes nothing.
          if (number == 0 && counts_.driverBound) {
            error = EBUSY;
          } else {
            counts_.claimed.insert(static_cast<unsigned>(number));
          }
        } else if (request == USBDEVFS_RELEASEINTERFACE) {
          // Releasing an interface that was not claimed gives EINVAL.
          error = counts_.claimed.erase(static_cast<unsigned>(number)) == 1 ? 0 : EINVAL;
        } else {
          toDevice = true;
        }
      }
      // The model may end pending transfers meanwhile: no lock held.
      if (toDevice && request == USBDEVFS_SETCONFIGURATION) {
        // A negative number, which asks for no configuration, becomes configuration 0.
        const auto value8 = static_cast<uint16_t>(number < 0 ? 0 : number);
        error = ErrnoOf(device_.Control({0x00, 0x09, value8, 0, 0}, nullptr).status);
      } else if (toDevice) {
        // Clears the halt feature of the endpoint named in wIndex: 0x81 is sent as 0x0081.
        const auto endpoint = static_cast<uint16_t>(number & 0xFF);
        error = ErrnoOf(device_.Control({0x02, 0x01, 0, endpoint, 0}, nullptr).status);
      }
      Answer(client, error);
      return;
    }
    case USBDEVFS_SETINTERFACE: {
      UMockdevIoctlData* value = Resolve(arg, 0, sizeof(usbdevfs_setinterface));
      usbdevfs_setinterface setting{};
      std::memcpy(&setting, value->data, sizeof setting);
      g_object_unref(value);
      const UsbSetupPacket setup{0x01, 0x0B, static_cast<uint16_t>(setting.altsetting),
                                 static_cast<uint16_t>(setting.interface), 0};
      Answer(client, ErrnoOf(device_.Control(setup, nullptr).status));
      return;
    }
    case USBDEVFS_GETDRIVER: {
      UMockdevIoctlData* value = Resolve(arg, 0, sizeof(usbdevfs_getdriver));
      // Points into the local copy, so the name is written in place and must be there before the
      // copy is released.
      auto* query = reinterpret_cast<usbdevfs_getdriver*>(value->data);
      int error = ENODATA;
      std::lock_guard<std::mutex> lock(mutex_);
      const char* name = nullptr;
      // A claimed interface reports usbfs, which libusb does not count as an active kernel driver.
      // For interface 0 the two cases exclude each other: a claim is refused while the driver is
      // bound, and a connect while it is claimed.
      if (counts_.claimed.count(query->interface) != 0) {
        name = "usbfs";
      } else if (query->interface == 0 && counts_.driverBound) {
        name = kernel_driver_.c_str();
      }
      if (name != nullptr) {
        std::snprintf(query->driver, sizeof query->driver, "%s", name);
        error = 0;
      }
      g_object_unref(value);
      Answer(client, error);
      return;
    }
    case USBDEVFS_IOCTL: {
      const int error = DriverIoctl(arg);
      // A connect answers how many interfaces a driver took.
      if (error == 0) {
        // libusb takes 0 from a connect as a failure to attach, so a connect must answer 1; a
        // disconnect answers 0.
        umockdev_ioctl_client_complete(client, connected_ ? 1 : 0, 0);
      } else {
        Answer(client, error);
      }
      return;
    }
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
      // Resets succeed without reaching the model; claims and pending transfers stay as they are.
      Answer(client, 0);
      return;
    default:
      Answer(client, ENOTTY);
      return;
  }
}

int UsbdevfsServer::DriverIoctl(UMockdevIoctlData* arg) {
  UMockdevIoctlData* value = Resolve(arg, 0, sizeof(usbdevfs_ioctl));
  usbdevfs_ioctl command{};
  std::memcpy(&command, value->data, sizeof command);
  g_object_unref(value);
  std::lock_guard<std::mutex> lock(mutex_);
  if (command.ifno != 0 || kernel_driver_.empty()) return ENODATA;
  connected_ = command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT);
  if (command.ioctl_code == static_cast<int>(USBDEVFS_DISCONNECT)) {
    // A second disconnect finds no driver and is not counted as a detach.
    if (!counts_.driverBound) return ENODATA;
    counts_.driverBound = false;
    ++counts_.detaches;
    return 0;
  }
  if (command.ioctl_code == static_cast<int>(USBDEVFS_CONNECT)) {
    if (counts_.claimed.count(0) != 0) return EBUSY;
    // Connecting a driver that is already bound succeeds but counts no new attach.
    if (!counts_.driverBound) ++counts_.attaches;
    counts_.driverBound = true;
    return 0;
  }
  return ENOTTY;
}

// Carries out or queues one URB. The reference to urbData moves into reapable_ or pending_in_ and
// is dropped after the reap; only the refusals release it here. A transfer the device fails still
// submits successfully: the failure is in the URB's status, which the client sees when it reaps.
void UsbdevfsServer::SubmitUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urbData = Resolve(arg, 0, sizeof(usbdevfs_urb));
  auto* urb = reinterpret_cast<usbdevfs_urb*>(urbData->data);
  UMockdevIoctlData* buffer =
      urb->buffer_length > 0
          ? Resolve(urbData, offsetof(usbdevfs_urb, buffer), static_cast<size_t>(urb->buffer_length))
          : nullptr;
  auto* bytes = buffer != nullptr ? buffer->data : nullptr;
  const auto length = static_cast<uint32_t>(urb->buffer_length);

  if (urb->type == USBDEVFS_URB_TYPE_CONTROL) {
    UsbSetupPacket setup{};
    // A control URB's buffer starts with the 8-byte setup packet; the data stage follows it.
    if (length < 8) {
      g_object_unref(urbData);
      if (buffer != nullptr) g_object_unref(buffer);
      Answer(client, EINVAL);
      return;
    }
    setup.bmRequestType = bytes[0];
    setup.bRequest = bytes[1];
    setup.wValue = static_cast<uint16_t>(bytes[2] | bytes[3] << 8);
    setup.wIndex = static_cast<uint16_t>(bytes[4] | bytes[5] << 8);
    setup.wLength = static_cast<uint16_t>(bytes[6] | bytes[7] << 8);
    const UsbResult result = device_.Control(setup, bytes + 8);
    urb->status = UrbStatusOf(result.status);
    // Counts the data stage alone, without the 8 setup bytes.
    urb->actual_length = result.status == UsbStatus::Done ? static_cast<int>(result.length) : 0;
    if (buffer != nullptr) g_object_unref(buffer);
    Reapable(urbData);
    Answer(client, 0);
    return;
  }
  if (urb->type != USBDEVFS_URB_TYPE_BULK && urb->type != USBDEVFS_URB_TYPE_INTERRUPT) {
    g_object_unref(urbData);
    if (buffer != nullptr) g_object_unref(buffer);
    Answer(client, EINVAL);
    return;
  }
  // Bit 7 of the endpoint address is the direction: 0x02 is OUT and ends here, 0x81 is IN and goes
  // on below.
  if ((urb->endpoint & 0x80) == 0) {
    const UsbResult result = device_.BulkOut(urb->endpoint, bytes, length);
    urb->status = UrbStatusOf(result.status);
    urb->actual_length = static_cast<int>(result.length);
    if (buffer != nullptr) g_object_unref(buffer);
    Reapable(urbData);
    Answer(client, 0);
    return;
  }

  // The URB's address in the client's memory, which is also what a later discard names.
  const gulong key = urbData->client_addr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Entered before SubmitIn, because the completion may run before that call returns and finds
    // its URB by this key. The device's id is filled in afterwards.
    pending_in_[key] = PendingIn{urbData, buffer, 0};
  }
  const uint64_t id = device_.SubmitIn(urb->endpoint, bytes, length, [this, key](UsbResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_in_.find(key);
    // Whoever removes the entry owns its references, so a completion that finds none must touch
    // nothing.
    if (it == pending_in_.end()) return;
    auto* done = reinterpret_cast<usbdevfs_urb*>(it->second.urb->data);
    done->status = UrbStatusOf(result.status);
    done->actual_length = result.status == UsbStatus::Done ? static_cast<int>(result.length) : 0;
    if (it->second.buffer != nullptr) g_object_unref(it->second.buffer);
    reapable_.push_back(it->second.urb);
    pending_in_.erase(it);
    reapable_ready_.notify_all();
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Looked up again, since the transfer may have completed already and left the map.
    auto it = pending_in_.find(key);
    if (it != pending_in_.end()) it->second.deviceId = id;
  }
  Answer(client, 0);
}

// Takes over the caller's reference to `urb` and wakes a waiting reap.
void UsbdevfsServer::Reapable(UMockdevIoctlData* urb) {
  std::lock_guard<std::mutex> lock(mutex_);
  reapable_.push_back(urb);
  reapable_ready_.notify_all();
}

void UsbdevfsServer::ReapUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  UMockdevIoctlData* urb = nullptr;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    reapable_ready_.wait_for(lock, kReapWait, [this] { return !reapable_.empty() || gone_; });
    // The queue is checked before gone_: finished URBs are handed out even after the removal, and
    // ENODEV comes only once none is left.
    if (reapable_.empty()) {
      Answer(client, gone_ ? ENODEV : EAGAIN);
      return;
    }
    urb = reapable_.front();
    reapable_.pop_front();
  }
  UMockdevIoctlData* pointer = Resolve(arg, 0, sizeof(void*));
  // Gives the client its own URB address back; linking the URB here also carries its status,
  // length and received data to the client when the ioctl completes.
  umockdev_ioctl_data_set_ptr(pointer, 0, urb);
  g_object_unref(pointer);
  g_object_unref(urb);
  Answer(client, 0);
}

void UsbdevfsServer::DiscardUrb(UMockdevIoctlClient* client, UMockdevIoctlData* arg) {
  gulong key = 0;
  // The argument is itself the URB's address, so it is read as it stands, not followed.
  std::memcpy(&key, arg->data, sizeof key);
  uint64_t id = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_in_.find(key);
    // A URB that has already completed is no longer pending: the discard gets EINVAL and the
    // client reaps it as usual.
    if (it == pending_in_.end()) {
      Answer(client, EINVAL);
      return;
    }
    ++counts_.discards;
    id = it->second.deviceId;
  }
  // Called without the lock, which the completion takes. A transfer the model reports as cancelled
  // ends with -ENOENT and length 0, and still has to be reaped.
  device_.CancelIn(id);
  Answer(client, 0);
}

}  // namespace kd5510::testing
