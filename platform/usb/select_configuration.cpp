// The select-configuration request: the host controller reads the device's
// configuration descriptor itself, configures the device, and fills the
// client's interface records with pipes of its own.
#include <algorithm>
#include <vector>

#include "platform/usb/host_controller.h"
#include "platform/usb/host_controller_records.h"
#include "platform/usb/usb_status.h"
#include "platform/usb/usbd_config.h"

namespace kd5510::usb {

namespace {

// A device whose configuration descriptor does not make sense.
constexpr UrbOutcome kBadDescriptor{STATUS_UNSUCCESSFUL, USBD_STATUS_DEV_NOT_RESPONDING};
constexpr UrbOutcome kBadRequest{STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER};

// The size of a record without pipes, and so the least Length a record may have.
constexpr ULONG kInterfaceRecordHeader =
    static_cast<ULONG>(offsetof(USBD_INTERFACE_INFORMATION, Pipes));

// The endpoint descriptors that follow `interface`, up to the next interface
// descriptor; the configuration's bytes were checked to be whole.
std::vector<USB_ENDPOINT_DESCRIPTOR> EndpointsOf(const std::vector<uint8_t>& configuration,
                                                 const USB_INTERFACE_DESCRIPTOR* interface) {
  std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
  // The subtraction needs `interface` to point into this same vector, not at a copy of the
  // descriptor.
  size_t offset = static_cast<size_t>(reinterpret_cast<const uint8_t*>(interface) -
                                      configuration.data()) +
                  interface->bLength;
  while (configuration.size() - offset >= sizeof(USB_COMMON_DESCRIPTOR)) {
    const uint8_t length = configuration[offset];
    const uint8_t type = configuration[offset + 1];
    // A length of 0 would loop here forever, and one past the end would make the loop's unsigned
    // subtraction wrap. The endpoints found so far are kept.
    if (length < sizeof(USB_COMMON_DESCRIPTOR) || length > configuration.size() - offset) break;
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE) break;
    // Other descriptor types in between are skipped. A longer endpoint descriptor counts too, but
    // just its leading standard fields are copied.
    if (type == USB_ENDPOINT_DESCRIPTOR_TYPE && length >= sizeof(USB_ENDPOINT_DESCRIPTOR)) {
      USB_ENDPOINT_DESCRIPTOR endpoint;
      std::copy_n(configuration.data() + offset, sizeof endpoint,
                  reinterpret_cast<uint8_t*>(&endpoint));
      endpoints.push_back(endpoint);
    }
    offset += length;
  }
  return endpoints;
}

// The client's interface records inside the URB's Hdr.Length bytes; empty
// when they do not tile it.
std::vector<PUSBD_INTERFACE_INFORMATION> InterfaceRecords(PURB urb) {
  std::vector<PUSBD_INTERFACE_INFORMATION> records;
  const ULONG end = urb->UrbHeader.Length;
  ULONG offset = UsbdSelectConfigurationHeaderSize();
  while (offset < end) {
    if (end - offset < kInterfaceRecordHeader) return {};
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<UCHAR*>(urb) +
                                                               offset);
    // Length is the step to the next record: below the header size it could stall the loop, beyond
    // the remaining bytes it would leave the URB, and an unaligned one would misalign the record
    // after it.
    if (info->Length < kInterfaceRecordHeader || info->Length > end - offset ||
        info->Length % alignof(USBD_INTERFACE_INFORMATION) != 0) {
      return {};
    }
    records.push_back(info);
    offset += info->Length;
  }
  return records;
}

// Whole pipe entries that fit behind the header: room for two and a half gives 2. The subtraction
// cannot wrap, because InterfaceRecords refuses a Length below the header.
ULONG PipeRoom(const USBD_INTERFACE_INFORMATION* info) {
  return (info->Length - kInterfaceRecordHeader) / static_cast<ULONG>(sizeof(USBD_PIPE_INFORMATION));
}

}  // namespace

// Runs from RunControl, without the mutex. The client's records and the device's descriptors are
// checked before the device is configured, so a refused request changes neither the device nor the
// pipes. Pipes and handles are handed out last, once the bus requests have succeeded.
void UsbHostController::RunSelectConfiguration(Transfer* transfer) {
  _URB_SELECT_CONFIGURATION& select = transfer->urb->UrbSelectConfiguration;
  auto finish = [transfer](UrbOutcome outcome) {
    transfer->status = outcome.status;
    transfer->usbdStatus = outcome.usbdStatus;
  };
  // Each request goes through ControlOnBus, so it has its own transfer id and events, and its
  // result length never exceeds wLength.
  auto onBus = [this](const UsbSetupPacket& setup, uint8_t* data, usb_device::UsbResult* result) {
    *result = ControlOnBus(setup, data);
    return result->status == usb_device::UsbStatus::Done;
  };
  usb_device::UsbResult result{};

  if (select.ConfigurationDescriptor == nullptr) {
    // Back to the unconfigured state: no pipe stays valid.
    if (!onBus(SetConfigurationSetup(0), nullptr, &result)) return finish(OutcomeOf(result.status));
    std::lock_guard<std::mutex> lock(mutex_);
    // Pipes are marked, not freed: the client's handles are raw pointers to them.
    for (std::unique_ptr<Pipe>& pipe : pipes_) pipe->current = false;
    select.ConfigurationHandle = nullptr;
    return finish(OutcomeOf(usb_device::UsbStatus::Done));
  }

  const std::vector<PUSBD_INTERFACE_INFORMATION> records = InterfaceRecords(transfer->urb);
  if (records.empty()) return finish(kBadRequest);

  // The device's own descriptor, not the client's copy, says what the
  // pipes are.
  USB_CONFIGURATION_DESCRIPTOR header{};
  // The header alone comes first, to learn wTotalLength, which sizes the second read.
  if (!onBus(GetDescriptorSetup(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, sizeof header),
             reinterpret_cast<uint8_t*>(&header), &result)) {
    return finish(OutcomeOf(result.status));
  }
  if (result.length < sizeof header || header.wTotalLength < sizeof header) {
    return finish(kBadDescriptor);
  }
  std::vector<uint8_t> configuration(header.wTotalLength);
  if (!onBus(GetDescriptorSetup(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, header.wTotalLength),
             configuration.data(), &result)) {
    return finish(OutcomeOf(result.status));
  }
  // A short second read is accepted as long as it holds the header. If 32 bytes were announced and
  // 25 came, the parse below sees 25.
  if (result.length < sizeof header) return finish(kBadDescriptor);
  // Parse only what arrived, whatever the second copy claims.
  configuration.resize(result.length);
  auto* descriptor = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(configuration.data());
  // The parser takes its bounds from this field, so it must match the bytes held. The cast loses
  // nothing, as the length is at most the 16-bit wTotalLength asked for.
  descriptor->wTotalLength = static_cast<USHORT>(result.length);
  const UCHAR value = descriptor->bConfigurationValue;
  if (select.ConfigurationDescriptor->bConfigurationValue != value) return finish(kBadRequest);

  struct Selection {
    PUSBD_INTERFACE_INFORMATION info;
    USB_INTERFACE_DESCRIPTOR interface;
    std::vector<USB_ENDPOINT_DESCRIPTOR> endpoints;
  };
  std::vector<Selection> selections;
  for (PUSBD_INTERFACE_INFORMATION info : records) {
    // The search starts at the top for each record, so the client may list interfaces in any
    // order; -1 matches any class, subclass and protocol.
    PUSB_INTERFACE_DESCRIPTOR interface = USBD_ParseConfigurationDescriptorEx(
        descriptor, descriptor, info->InterfaceNumber, info->AlternateSetting, -1, -1, -1);
    if (interface == nullptr) return finish(kBadRequest);
    Selection selection{info, *interface, EndpointsOf(configuration, interface)};
    // Too little room is refused, while spare room is fine: NumberOfPipes later tells the client
    // how many entries were filled. This check is what keeps the writes to Pipes inside the
    // record.
    if (selection.endpoints.size() > PipeRoom(info)) return finish(kBadRequest);
    selections.push_back(std::move(selection));
  }

  if (!onBus(SetConfigurationSetup(value), nullptr, &result)) {
    return finish(OutcomeOf(result.status));
  }
  for (const Selection& selection : selections) {
    // Setting the configuration has already put each interface at alternate setting 0, so just the
    // others need a request.
    if (selection.interface.bAlternateSetting == 0) continue;
    if (!onBus(SetInterfaceSetup(selection.interface.bInterfaceNumber,
                                 selection.interface.bAlternateSetting),
               nullptr, &result)) {
      return finish(OutcomeOf(result.status));
    }
  }

  // Locked after the last bus request, because a device may complete an IN transfer from inside a
  // call, and OnInDone takes this same mutex.
  std::lock_guard<std::mutex> lock(mutex_);
  for (std::unique_ptr<Pipe>& pipe : pipes_) pipe->current = false;
  for (const Selection& selection : selections) {
    PUSBD_INTERFACE_INFORMATION info = selection.info;
    interfaces_.push_back(std::make_unique<InterfaceToken>(InterfaceToken{
        selection.interface.bInterfaceNumber, selection.interface.bAlternateSetting}));
    info->Class = selection.interface.bInterfaceClass;
    info->SubClass = selection.interface.bInterfaceSubClass;
    info->Protocol = selection.interface.bInterfaceProtocol;
    // The token lives on the heap, so the handle stays valid when interfaces_ grows.
    info->InterfaceHandle = interfaces_.back().get();
    info->NumberOfPipes = static_cast<ULONG>(selection.endpoints.size());
    PUSBD_PIPE_INFORMATION pipes = info->Pipes;
    for (size_t i = 0; i < selection.endpoints.size(); ++i) {
      const USB_ENDPOINT_DESCRIPTOR& endpoint = selection.endpoints[i];
      auto pipe = std::make_unique<Pipe>();
      pipe->address = endpoint.bEndpointAddress;
      // The upper bits carry other attributes: 0x05 masks to 1, isochronous.
      pipe->type = static_cast<USBD_PIPE_TYPE>(endpoint.bmAttributes & USB_ENDPOINT_TYPE_MASK);
      pipe->maximumPacketSize = endpoint.wMaxPacketSize;
      pipe->interval = endpoint.bInterval;
      pipe->current = true;
      pipes[i].MaximumPacketSize = pipe->maximumPacketSize;
      pipes[i].EndpointAddress = pipe->address;
      pipes[i].Interval = pipe->interval;
      pipes[i].PipeType = pipe->type;
      // Taken before the move below empties `pipe`; the Pipe itself stays where it is.
      pipes[i].PipeHandle = pipe.get();
      pipes_.push_back(std::move(pipe));
    }
  }
  select.ConfigurationHandle = &configuration_token_;
  finish(OutcomeOf(usb_device::UsbStatus::Done));
}

}  // namespace kd5510::usb
