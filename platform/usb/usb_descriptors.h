// Standard USB descriptors as they come off the wire (packed, little-endian
// fields), their type codes, and the standard requests the host controller
// sends on its own.
#pragma once

#include "platform/kernel/types.h"

// These codes appear as bDescriptorType in a descriptor and as the high byte of wValue in a
// get-descriptor request.
constexpr UCHAR USB_DEVICE_DESCRIPTOR_TYPE = 0x01;
constexpr UCHAR USB_CONFIGURATION_DESCRIPTOR_TYPE = 0x02;
constexpr UCHAR USB_STRING_DESCRIPTOR_TYPE = 0x03;
constexpr UCHAR USB_INTERFACE_DESCRIPTOR_TYPE = 0x04;
constexpr UCHAR USB_ENDPOINT_DESCRIPTOR_TYPE = 0x05;

// Standard requests (bRequest).
constexpr UCHAR USB_REQUEST_GET_STATUS = 0x00;
constexpr UCHAR USB_REQUEST_CLEAR_FEATURE = 0x01;
constexpr UCHAR USB_REQUEST_SET_FEATURE = 0x03;
constexpr UCHAR USB_REQUEST_SET_ADDRESS = 0x05;
constexpr UCHAR USB_REQUEST_GET_DESCRIPTOR = 0x06;
constexpr UCHAR USB_REQUEST_GET_CONFIGURATION = 0x08;
constexpr UCHAR USB_REQUEST_SET_CONFIGURATION = 0x09;
constexpr UCHAR USB_REQUEST_SET_INTERFACE = 0x0B;

// bmRequestType parts.
constexpr UCHAR USB_REQUEST_DIRECTION_IN = 0x80;
// Standard type and device recipient are both 0, so a bit test cannot detect them; mask the field
// and compare.
constexpr UCHAR USB_REQUEST_TYPE_STANDARD = 0x00;
constexpr UCHAR USB_REQUEST_TYPE_CLASS = 0x20;
// The parts are ORed together: IN, vendor and device give 0x80 | 0x40 | 0x00 = 0xC0.
constexpr UCHAR USB_REQUEST_TYPE_VENDOR = 0x40;
constexpr UCHAR USB_REQUEST_RECIPIENT_DEVICE = 0x00;
constexpr UCHAR USB_REQUEST_RECIPIENT_INTERFACE = 0x01;
constexpr UCHAR USB_REQUEST_RECIPIENT_ENDPOINT = 0x02;

// Feature selectors.
constexpr USHORT USB_FEATURE_ENDPOINT_STALL = 0x0000;
constexpr USHORT USB_FEATURE_REMOTE_WAKEUP = 0x0001;

// Endpoint address and attributes.
constexpr UCHAR USB_ENDPOINT_DIRECTION_MASK = 0x80;
// Address 0x81 is endpoint 1, direction IN.
constexpr UCHAR USB_ENDPOINT_NUMBER_MASK = 0x0F;
// These codes are not those of TransferType: bulk is 2 here and 3 there, interrupt 3 here and 1
// there. Convert by case, not by cast.
constexpr UCHAR USB_ENDPOINT_TYPE_MASK = 0x03;
constexpr UCHAR USB_ENDPOINT_TYPE_CONTROL = 0x00;
constexpr UCHAR USB_ENDPOINT_TYPE_ISOCHRONOUS = 0x01;
constexpr UCHAR USB_ENDPOINT_TYPE_BULK = 0x02;
constexpr UCHAR USB_ENDPOINT_TYPE_INTERRUPT = 0x03;

inline bool USB_ENDPOINT_DIRECTION_IN(UCHAR address) {
  return (address & USB_ENDPOINT_DIRECTION_MASK) != 0;
}

#pragma pack(push, 1)

struct USB_DEVICE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Binary-coded decimal: 0x0200 means USB 2.0.
  USHORT bcdUSB;
  UCHAR bDeviceClass;
  UCHAR bDeviceSubClass;
  UCHAR bDeviceProtocol;
  UCHAR bMaxPacketSize0;
  USHORT idVendor;
  USHORT idProduct;
  USHORT bcdDevice;
  // This and the next two are string descriptor indexes; 0 means there is no such string.
  UCHAR iManufacturer;
  UCHAR iProduct;
  UCHAR iSerialNumber;
  UCHAR bNumConfigurations;
};
typedef USB_DEVICE_DESCRIPTOR* PUSB_DEVICE_DESCRIPTOR;

struct USB_CONFIGURATION_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  // Lets a host read the first 9 bytes, then ask again for the whole set with this length.
  USHORT wTotalLength;  // this descriptor and all that belong to it
  UCHAR bNumInterfaces;
  // The value a set-configuration request carries; it is not an index into the configurations.
  UCHAR bConfigurationValue;
  UCHAR iConfiguration;
  UCHAR bmAttributes;
  UCHAR MaxPower;
};
typedef USB_CONFIGURATION_DESCRIPTOR* PUSB_CONFIGURATION_DESCRIPTOR;

struct USB_INTERFACE_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bInterfaceNumber;
  // Descriptors with the same bInterfaceNumber are alternatives of one interface, told apart by
  // this field.
  UCHAR bAlternateSetting;
  // Endpoint 0 is not counted.
  UCHAR bNumEndpoints;
  UCHAR bInterfaceClass;
  UCHAR bInterfaceSubClass;
  UCHAR bInterfaceProtocol;
  UCHAR iInterface;
};
typedef USB_INTERFACE_DESCRIPTOR* PUSB_INTERFACE_DESCRIPTOR;

struct USB_ENDPOINT_DESCRIPTOR {
  UCHAR bLength;
  UCHAR bDescriptorType;
  UCHAR bEndpointAddress;
  UCHAR bmAttributes;
  USHORT wMaxPacketSize;
  UCHAR bInterval;
};
typedef USB_ENDPOINT_DESCRIPTOR* PUSB_ENDPOINT_DESCRIPTOR;

// The two bytes every descriptor starts with.
struct USB_COMMON_DESCRIPTOR {
  // Distance to the next descriptor when walking a configuration. A walker must reject values
  // below 2, since 0 would never advance.
  UCHAR bLength;
  UCHAR bDescriptorType;
};
typedef USB_COMMON_DESCRIPTOR* PUSB_COMMON_DESCRIPTOR;

#pragma pack(pop)

// The sizes must match the wire format. Without packing, the USHORT in the 9-byte configuration
// descriptor would pad it to 10.
static_assert(sizeof(USB_DEVICE_DESCRIPTOR) == 18);
static_assert(sizeof(USB_CONFIGURATION_DESCRIPTOR) == 9);
static_assert(sizeof(USB_INTERFACE_DESCRIPTOR) == 9);
static_assert(sizeof(USB_ENDPOINT_DESCRIPTOR) == 7);
