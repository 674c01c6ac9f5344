/*
 * Turns default-pipe URBs into a setup packet and a data pointer, without talking to the device.
 * TranslateControlUrb resets the request and picks a translator by Hdr.Function; the translator
 * checks its part of the URB and fills the request. Refusals go through Invalid, so they share one
 * NTSTATUS and differ only in the USBD_STATUS. No translator looks at Hdr.Length, so a caller has
 * to compare it with MinimumUrbLength first.
 */
#include "platform/usb/urb_requests.h"

namespace kd5510::usb {

namespace {

constexpr ULONG kKnownTransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK;
constexpr ULONG kMaxControlData = 0xFFFF;  // wLength is 16 bits
// Bits 5 and 6 of bmRequestType, the request type: 0x00 standard, 0x20 class, 0x40 vendor.
constexpr UCHAR kRequestTypeMask = 0x60;
constexpr UCHAR kRecipientMask = 0x1F;

NTSTATUS Invalid(USBD_STATUS reason, USBD_STATUS* usbdStatus) {
  *usbdStatus = reason;
  return STATUS_INVALID_PARAMETER;
}

NTSTATUS TranslateVendor(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST& vendor, ControlRequest* request,
                         USBD_STATUS* usbdStatus) {
  // Flag bits outside the two known ones are refused rather than ignored.
  if ((vendor.TransferFlags & ~kKnownTransferFlags) != 0 ||
      vendor.TransferBufferLength > kMaxControlData || vendor.UrbLink != nullptr) {
    return Invalid(USBD_STATUS_INVALID_PARAMETER, usbdStatus);
  }
  const bool in = (vendor.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
  // The client may give the whole bmRequestType in the reserved bits (as
  // 0xC0 or 0x40) or leave them 0; either way it must describe a vendor
  // request to the device in the direction of the transfer flags.
  const UCHAR requestType = static_cast<UCHAR>(
      (in ? USB_REQUEST_DIRECTION_IN : 0) | USB_REQUEST_TYPE_VENDOR | USB_REQUEST_RECIPIENT_DEVICE |
      vendor.RequestTypeReservedBits);
  // The OR above can produce a contradiction, which is caught here. With the IN flag clear,
  // reserved bits of 0xC0 give 0xC0, whose direction bit disagrees with the flags; reserved bits
  // of 0x20 give a type field of 0x60, which is not vendor.
  if (((requestType & USB_REQUEST_DIRECTION_IN) != 0) != in ||
      (requestType & kRequestTypeMask) != USB_REQUEST_TYPE_VENDOR ||
      (requestType & kRecipientMask) != USB_REQUEST_RECIPIENT_DEVICE) {
    return Invalid(USBD_STATUS_INVALID_PARAMETER, usbdStatus);
  }
  if (!TransferBufferOf(vendor.TransferBuffer, vendor.TransferBufferMDL,
                        vendor.TransferBufferLength, &request->data)) {
    return Invalid(USBD_STATUS_INVALID_PARAMETER, usbdStatus);
  }
  // The narrowing cast loses nothing, because the length was capped at kMaxControlData above.
  request->setup = {requestType, vendor.Request, vendor.Value, vendor.Index,
                    static_cast<uint16_t>(vendor.TransferBufferLength)};
  return STATUS_SUCCESS;
}

NTSTATUS TranslateDescriptor(_URB_CONTROL_DESCRIPTOR_REQUEST& descriptor, ControlRequest* request,
                             USBD_STATUS* usbdStatus) {
  // The length cap has to come before the cast below: 0x10000 would otherwise become a wLength of
  // 0.
  if (descriptor.TransferBufferLength > kMaxControlData || descriptor.UrbLink != nullptr ||
      !TransferBufferOf(descriptor.TransferBuffer, descriptor.TransferBufferMDL,
                        descriptor.TransferBufferLength, &request->data)) {
    return Invalid(USBD_STATUS_INVALID_PARAMETER, usbdStatus);
  }
  request->setup = GetDescriptorSetup(descriptor.DescriptorType, descriptor.Index,
                                      descriptor.LanguageId,
                                      static_cast<USHORT>(descriptor.TransferBufferLength));
  return STATUS_SUCCESS;
}

NTSTATUS TranslateFeature(_URB_CONTROL_FEATURE_REQUEST& feature, ControlRequest* request,
                          USBD_STATUS* usbdStatus) {
  if (feature.UrbLink != nullptr) return Invalid(USBD_STATUS_INVALID_PARAMETER, usbdStatus);
  // This request has no data stage, hence wLength 0 and a null data pointer.
  request->setup = {USB_REQUEST_TYPE_STANDARD | USB_REQUEST_RECIPIENT_DEVICE,
                    USB_REQUEST_SET_FEATURE, feature.FeatureSelector, feature.Index, 0};
  request->data = nullptr;
  return STATUS_SUCCESS;
}

}  // namespace

ULONG MinimumUrbLength(USHORT function) {
  switch (function) {
    case URB_FUNCTION_SELECT_CONFIGURATION:
      // Counts only the part before the first interface record, since those records vary in size
      // and number.
      return UsbdSelectConfigurationHeaderSize();
    case URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER:
      return sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      return sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST);
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
      return sizeof(_URB_CONTROL_FEATURE_REQUEST);
    case URB_FUNCTION_VENDOR_DEVICE:
      return sizeof(_URB_CONTROL_VENDOR_OR_CLASS_REQUEST);
    default:
      return 0;
  }
}

bool TransferBufferOf(PVOID buffer, PMDL mdl, ULONG length, uint8_t** out) {
  *out = static_cast<uint8_t*>(buffer);
  // TransferBuffer wins when both are given. Mapping the MDL can itself yield null, which the
  // return below reports as a failure unless the length is 0; in that case the result is true and
  // `*out` may be null.
  if (*out == nullptr && mdl != nullptr) {
    *out = static_cast<uint8_t*>(MmGetSystemAddressForMdlSafe(mdl, NormalPagePriority));
  }
  return length == 0 || *out != nullptr;
}

// `usbdStatus` is written only on a refusal, and a refused request is left at its defaults.
NTSTATUS TranslateControlUrb(PURB urb, ControlRequest* request, USBD_STATUS* usbdStatus) {
  *request = ControlRequest{};
  switch (urb->UrbHeader.Function) {
    case URB_FUNCTION_VENDOR_DEVICE:
      return TranslateVendor(urb->UrbControlVendorClassRequest, request, usbdStatus);
    case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
      return TranslateDescriptor(urb->UrbControlDescriptorRequest, request, usbdStatus);
    case URB_FUNCTION_SET_FEATURE_TO_DEVICE:
      return TranslateFeature(urb->UrbControlFeatureRequest, request, usbdStatus);
    default:
      return Invalid(USBD_STATUS_INVALID_URB_FUNCTION, usbdStatus);
  }
}

// wValue carries the type in its high byte and the index in its low byte: type 3 with index 2
// gives 0x0302.
UsbSetupPacket GetDescriptorSetup(UCHAR type, UCHAR index, USHORT language, USHORT length) {
  return {USB_REQUEST_DIRECTION_IN | USB_REQUEST_TYPE_STANDARD | USB_REQUEST_RECIPIENT_DEVICE,
          USB_REQUEST_GET_DESCRIPTOR, static_cast<uint16_t>(type << 8 | index), language, length};
}

// By the USB standard, value 0 returns the device to its unconfigured state.
UsbSetupPacket SetConfigurationSetup(UCHAR value) {
  return {USB_REQUEST_TYPE_STANDARD | USB_REQUEST_RECIPIENT_DEVICE, USB_REQUEST_SET_CONFIGURATION,
          value, 0, 0};
}

// The alternate setting travels in wValue and the interface number in wIndex, the reverse of the
// parameter order.
UsbSetupPacket SetInterfaceSetup(UCHAR interfaceNumber, UCHAR alternateSetting) {
  return {USB_REQUEST_TYPE_STANDARD | USB_REQUEST_RECIPIENT_INTERFACE, USB_REQUEST_SET_INTERFACE,
          alternateSetting, interfaceNumber, 0};
}

}  // namespace kd5510::usb
