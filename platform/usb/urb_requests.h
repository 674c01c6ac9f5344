// What a URB asks of the bus, checked and translated: the setup packets of
// the default-pipe requests, and the buffer a transfer names. Pure logic;
// the host controller runs the result.
#pragma once

#include <cstdint>

#include "platform/usb/urb.h"
#include "platform/usb_device/usb_device.h"

namespace kd5510::usb {

// A request on the default pipe: its setup packet and its wLength data
// bytes (none when wLength is 0).
struct ControlRequest {
  UsbSetupPacket setup{};
  uint8_t* data = nullptr;
  bool In() const { return (setup.bmRequestType & USB_REQUEST_DIRECTION_IN) != 0; }
};

// Bytes a URB of `function` must at least declare in Hdr.Length; 0 for a
// function this host controller does not serve.
ULONG MinimumUrbLength(USHORT function);

// The buffer of a transfer: TransferBuffer, else the MDL's system address.
// False when `length` is not 0 and neither gives an address.
bool TransferBufferOf(PVOID buffer, PMDL mdl, ULONG length, uint8_t** out);

// Checks a vendor-device, get-descriptor or set-feature URB and gives the
// request it stands for. On failure returns STATUS_INVALID_PARAMETER and
// sets `usbdStatus` to the reason.
NTSTATUS TranslateControlUrb(PURB urb, ControlRequest* request, USBD_STATUS* usbdStatus);

// Standard requests the host controller sends on its own.
UsbSetupPacket GetDescriptorSetup(UCHAR type, UCHAR index, USHORT language, USHORT length);
UsbSetupPacket SetConfigurationSetup(UCHAR value);
UsbSetupPacket SetInterfaceSetup(UCHAR interfaceNumber, UCHAR alternateSetting);

}  // namespace kd5510::usb
