/*
 * Drives a physical device through a libusb handle. Requests that change the configuration, an
 * alternate setting or a halt go through libusb's own calls, other control requests as plain
 * transfers; these and bulk OUT block the caller. IN transfers are asynchronous: SubmitIn
 * registers one, and InDone or a failed submission ends it through FinishIn. The mutex guards the
 * pending map, the in-flight count and the lists of claimed and detached interfaces. The
 * destructor drains the transfers before it gives the interfaces back and closes the handle.
 */
#include "platform/usb_libusb/real_device.h"

#include <libusb.h>

#include <algorithm>

#include "platform/usb/usb_descriptors.h"
#include "platform/usb_libusb/libusb_status.h"
#include "platform/usb_libusb/waited_transfer.h"

namespace kd5510::usb_libusb {

using usb_device::UsbResult;
using usb_device::UsbStatus;

namespace {

// The direction bit is clear in these three, meaning host to device. Control compares the whole
// type byte, so an IN request with the same request number does not match.
constexpr uint8_t kSetConfigurationType = USB_REQUEST_TYPE_STANDARD | USB_REQUEST_RECIPIENT_DEVICE;
constexpr uint8_t kSetInterfaceType = USB_REQUEST_TYPE_STANDARD | USB_REQUEST_RECIPIENT_INTERFACE;
constexpr uint8_t kClearHaltType = USB_REQUEST_TYPE_STANDARD | USB_REQUEST_RECIPIENT_ENDPOINT;

unsigned TimeoutMs(std::chrono::milliseconds timeout) {
  return static_cast<unsigned>(timeout.count());
}

// The interface numbers of a configuration.
std::vector<int> InterfacesOf(const libusb_config_descriptor* config) {
  std::vector<int> numbers;
  for (uint8_t i = 0; i < config->bNumInterfaces; ++i) {
    const libusb_interface& interface = config->interface[i];
    // The alternate settings of an interface share its number, so the first one is enough; the
    // count is tested because an empty list has no first.
    if (interface.num_altsetting > 0) numbers.push_back(interface.altsetting[0].bInterfaceNumber);
  }
  return numbers;
}

}  // namespace

// Travels with an IN transfer as its user data. SubmitIn allocates it and FinishIn deletes it,
// whichever way the transfer ends.
struct RealDevice::InRecord {
  RealDevice* device;
  uint64_t id;
  usb_device::InCompletion completion;
};

std::unique_ptr<RealDevice> RealDevice::Open(libusb_device* device, RealDeviceOptions options,
                                             OpenFailure* failure, std::string* error) {
  libusb_device_handle* handle = nullptr;
  const int status = options.open ? options.open(device, &handle) : libusb_open(device, &handle);
  if (status != LIBUSB_SUCCESS) {
    *failure = status == LIBUSB_ERROR_ACCESS      ? OpenFailure::Access
               : status == LIBUSB_ERROR_NO_DEVICE ? OpenFailure::Gone
                                                  : OpenFailure::Other;
    *error = std::string("cannot open the device: ") + libusb_strerror(status);
    return nullptr;
  }
  *failure = OpenFailure::None;
  // From here the handle belongs to the object, whose destructor closes it.
  std::unique_ptr<RealDevice> real(new RealDevice(handle, std::move(options)));
  real->bus_ = libusb_get_bus_number(device);
  real->address_ = libusb_get_device_address(device);
  return real;
}

RealDevice::RealDevice(libusb_device_handle* handle, RealDeviceOptions options)
    : handle_(handle), options_(std::move(options)) {}

RealDevice::~RealDevice() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // This only asks for cancellation; the completions arrive on the session's event thread, which
    // must still be running. InDone needs the mutex, which the wait below releases.
    for (auto& [id, transfer] : pending_) libusb_cancel_transfer(transfer);
    // Waits for the count and not for an empty map, because a transfer leaves the map before its
    // completion has run.
    idle_.wait(lock, [this] { return in_flight_ == 0; });
  }
  // Interfaces are released first, since a kernel driver cannot be attached to one that is still
  // claimed. Both steps need the handle open.
  ReleaseInterfaces();
  GiveBackInterfaces();
  libusb_close(handle_);
}

void RealDevice::Log(const std::string& line) const {
  if (options_.log) options_.log(line);
}

std::vector<int> RealDevice::DetachedInterfaces() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return detached_;
}

size_t RealDevice::PendingIn() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // Includes transfers whose completion is still running.
  return in_flight_;
}

// --- Default pipe --------------------------------------------------------------

UsbResult RealDevice::Control(const UsbSetupPacket& setup, uint8_t* data) {
  if (setup.bmRequestType == kSetConfigurationType &&
      setup.bRequest == USB_REQUEST_SET_CONFIGURATION) {
    // The configuration value is the low byte of wValue.
    return SelectConfiguration(static_cast<uint8_t>(setup.wValue));
  }
  if (setup.bmRequestType == kSetInterfaceType && setup.bRequest == USB_REQUEST_SET_INTERFACE) {
    const int status = libusb_set_interface_alt_setting(handle_, setup.wIndex, setup.wValue);
    return {StatusOfError(status), 0};
  }
  if (setup.bmRequestType == kClearHaltType && setup.bRequest == USB_REQUEST_CLEAR_FEATURE &&
      setup.wValue == USB_FEATURE_ENDPOINT_STALL) {
    // libusb_clear_halt also resets the host's data toggle for the endpoint; sent as a plain
    // request, it would reset only the device's side. The low byte of wIndex is the endpoint
    // address, such as 0x81.
    const int status = libusb_clear_halt(handle_, static_cast<unsigned char>(setup.wIndex));
    return {StatusOfError(status), 0};
  }
  return ControlTransfer(setup, data);
}

UsbResult RealDevice::ControlTransfer(const UsbSetupPacket& setup, uint8_t* data) {
  // libusb wants the setup packet in front of the data, in one buffer.
  std::vector<uint8_t> buffer(LIBUSB_CONTROL_SETUP_SIZE + setup.wLength);
  // The setup packet takes the first 8 bytes; a request with wLength 18 uses a buffer of 26, its
  // data starting at byte 8.
  libusb_fill_control_setup(buffer.data(), setup.bmRequestType, setup.bRequest, setup.wValue,
                            setup.wIndex, setup.wLength);
  const bool in = (setup.bmRequestType & LIBUSB_ENDPOINT_DIR_MASK) == LIBUSB_ENDPOINT_IN;
  if (!in && setup.wLength != 0) {
    std::copy_n(data, setup.wLength, buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE);
  }
  WaitedTransfer waited;
  if (waited.Get() == nullptr) return {UsbStatus::Failed, 0};
  libusb_fill_control_transfer(waited.Get(), handle_, buffer.data(), nullptr, nullptr,
                               TimeoutMs(options_.controlTimeout));
  const int submitted = waited.SubmitAndWait();
  if (submitted != LIBUSB_SUCCESS) return {StatusOfError(submitted), 0};
  const UsbStatus status = StatusOfTransfer(waited.Get()->status);
  // A control transfer that fails reports no bytes, even if some had moved.
  if (status != UsbStatus::Done) return {status, 0};
  // libusb does not count the setup packet here, so this is the data stage alone.
  const auto moved = static_cast<uint32_t>(waited.Get()->actual_length);
  if (in && moved != 0) std::copy_n(buffer.begin() + LIBUSB_CONTROL_SETUP_SIZE, moved, data);
  return {UsbStatus::Done, moved};
}

UsbResult RealDevice::SelectConfiguration(uint8_t value) {
  // The kernel refuses a new configuration while any interface is claimed,
  // by its own driver or by us.
  ReleaseInterfaces();
  libusb_device* device = libusb_get_device(handle_);
  if (value == 0) {
    // libusb takes -1, not 0, for the unconfigured state.
    const int status = libusb_set_configuration(handle_, -1);
    return {StatusOfError(status), 0};
  }
  libusb_config_descriptor* wanted = nullptr;
  if (libusb_get_config_descriptor_by_value(device, value, &wanted) != LIBUSB_SUCCESS) {
    // No such configuration: a device stalls the request.
    return {UsbStatus::Stall, 0};
  }
  std::vector<int> interfaces = InterfacesOf(wanted);
  libusb_free_config_descriptor(wanted);
  // Drivers may sit on interfaces of the active configuration that the wanted one lacks, so both
  // sets are joined without duplicates: wanted 0 and 1 with active 0 and 2 gives 0, 1 and 2. Only
  // the wanted ones are claimed later.
  std::vector<int> holders = interfaces;
  libusb_config_descriptor* active = nullptr;
  if (libusb_get_active_config_descriptor(device, &active) == LIBUSB_SUCCESS) {
    for (int number : InterfacesOf(active)) {
      if (std::find(holders.begin(), holders.end(), number) == holders.end()) {
        holders.push_back(number);
      }
    }
    libusb_free_config_descriptor(active);
  }
  DetachKernelDrivers(holders);

  int status = libusb_set_configuration(handle_, value);
  if (status != LIBUSB_SUCCESS) {
    Log(std::string("SET_CONFIGURATION refused: ") + libusb_strerror(status));
    return {StatusOfError(status), 0};
  }
  // Claiming follows the switch because the interfaces belong to the new configuration. Each claim
  // is recorded at once, so if a later one fails, the next selection or the destructor still
  // releases the earlier ones.
  for (int number : interfaces) {
    status = libusb_claim_interface(handle_, number);
    if (status != LIBUSB_SUCCESS) {
      Log("cannot claim interface " + std::to_string(number) + ": " + libusb_strerror(status));
      return {StatusOfError(status), 0};
    }
    std::lock_guard<std::mutex> lock(mutex_);
    claimed_.push_back(number);
  }
  return {UsbStatus::Done, 0};
}

void RealDevice::DetachKernelDrivers(const std::vector<int>& interfaces) {
  for (int number : interfaces) {
    // Zero means no driver is bound and a negative value is an error; both leave the interface as
    // it is.
    if (libusb_kernel_driver_active(handle_, number) != 1) continue;
    const int status = libusb_detach_kernel_driver(handle_, number);
    if (status != LIBUSB_SUCCESS) {
      Log("cannot detach the kernel driver from interface " + std::to_string(number) + ": " +
          libusb_strerror(status));
      // A failure does not end the loop, and the interface is not recorded, so GiveBackInterfaces
      // returns only what was really taken.
      continue;
    }
    Log("kernel driver detached from interface " + std::to_string(number));
    std::lock_guard<std::mutex> lock(mutex_);
    detached_.push_back(number);
  }
}

void RealDevice::ReleaseInterfaces() {
  std::vector<int> claimed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping the list out empties it, so a second call does nothing, and the libusb calls run
    // without the lock.
    claimed.swap(claimed_);
  }
  for (int number : claimed) libusb_release_interface(handle_, number);
}

void RealDevice::GiveBackInterfaces() {
  std::vector<int> detached;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    detached.swap(detached_);
  }
  for (int number : detached) {
    const int status = libusb_attach_kernel_driver(handle_, number);
    if (status == LIBUSB_SUCCESS) {
      Log("interface " + std::to_string(number) + " given back to the kernel driver");
    } else if (status != LIBUSB_ERROR_NO_DEVICE) {
      Log("cannot give interface " + std::to_string(number) + " back to the kernel driver: " +
          libusb_strerror(status));
    }
  }
}

// --- Bulk and interrupt pipes --------------------------------------------------------

UsbResult RealDevice::BulkOut(uint8_t endpoint, const uint8_t* data, uint32_t length) {
  WaitedTransfer waited;
  if (waited.Get() == nullptr) return {UsbStatus::Failed, 0};
  // libusb takes a non-const buffer for either direction; OUT data is only
  // read.
  libusb_fill_bulk_transfer(waited.Get(), handle_, endpoint, const_cast<uint8_t*>(data),
                            static_cast<int>(length), nullptr, nullptr,
                            TimeoutMs(options_.bulkOutTimeout));
  const int submitted = waited.SubmitAndWait();
  if (submitted != LIBUSB_SUCCESS) return {StatusOfError(submitted), 0};
  // What went out before a time-out or an error is reported with it.
  return {StatusOfTransfer(waited.Get()->status), static_cast<uint32_t>(waited.Get()->actual_length)};
}

// Reports every failure through the completion, not through the return value. In that case the
// completion runs on the caller's thread before the id is returned, so the caller must not hold a
// lock the completion takes.
uint64_t RealDevice::SubmitIn(uint8_t endpoint, uint8_t* buffer, uint32_t length,
                              usb_device::InCompletion completion) {
  libusb_transfer* transfer = libusb_alloc_transfer(0);
  auto* record = new InRecord{this, 0, std::move(completion)};
  {
    // Registration comes before submission because InDone may run on the event thread before the
    // submit call returns. The count goes up even without a transfer, to match the decrement in
    // FinishIn.
    std::lock_guard<std::mutex> lock(mutex_);
    record->id = next_id_++;
    ++in_flight_;
    if (transfer != nullptr) pending_[record->id] = transfer;
  }
  // The id is copied now, since the record may already be deleted by the time it is returned.
  const uint64_t id = record->id;
  if (transfer == nullptr) {
    FinishIn(record, {UsbStatus::Failed, 0});
    return id;
  }
  // No time-out: an IN transfer waits for data until it is cancelled.
  libusb_fill_bulk_transfer(transfer, handle_, endpoint, buffer, static_cast<int>(length), InDone,
                            record, 0);
  const int status = libusb_submit_transfer(transfer);
  // InDone does not run for a transfer that was never accepted, so its work is done here. The map
  // entry goes before the transfer is freed, or CancelIn could find a dangling pointer.
  if (status != LIBUSB_SUCCESS) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_.erase(id);
    }
    libusb_free_transfer(transfer);
    FinishIn(record, {StatusOfError(status), 0});
  }
  return id;
}

void RealDevice::InDone(libusb_transfer* transfer) {
  auto* record = static_cast<InRecord*>(transfer->user_data);
  const UsbStatus status = StatusOfTransfer(transfer->status);
  // Bytes that arrived before a cancel or an error are not reported: only Done carries a length.
  const auto length =
      status == UsbStatus::Done ? static_cast<uint32_t>(transfer->actual_length) : 0u;
  {
    std::lock_guard<std::mutex> lock(record->device->mutex_);
    record->device->pending_.erase(record->id);
  }
  libusb_free_transfer(transfer);
  record->device->FinishIn(record, {status, length});
}

void RealDevice::FinishIn(InRecord* record, UsbResult result) {
  RealDevice* self = record->device;
  // Runs without the lock, so the completion may submit or cancel transfers. If it submits the
  // next one, the count goes from 1 to 2 and back to 1, and the destructor does not see a zero in
  // between.
  record->completion(result);
  delete record;
  std::lock_guard<std::mutex> lock(self->mutex_);
  // Notifying under the lock keeps the destructor from finishing, and destroying idle_, before the
  // call is over.
  if (--self->in_flight_ == 0) self->idle_.notify_all();
}

bool RealDevice::CancelIn(uint64_t id) {
  // Under the lock the transfer cannot complete and be freed meanwhile;
  // its completion waits for the lock on the event thread.
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = pending_.find(id);
  if (it != pending_.end()) libusb_cancel_transfer(it->second);
  // False because nothing has completed yet: the completion comes later through InDone, with Done
  // if the data was faster than the cancel. An unknown id is ignored.
  return false;
}

}  // namespace kd5510::usb_libusb
