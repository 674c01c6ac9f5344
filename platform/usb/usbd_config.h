// Configuration helpers of the USB driver interface: finding an interface in
// a configuration descriptor, and building the select-configuration URB for
// a list of interfaces.
#pragma once

#include "platform/kernel/pool.h"
#include "platform/usb/urb.h"

// One interface to select. The list handed to the builder ends with an
// entry whose InterfaceDescriptor is null. The builder points Interface at
// the interface's record inside the URB; after the selection that record
// holds the pipes.
struct USBD_INTERFACE_LIST_ENTRY {
  PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
  PUSBD_INTERFACE_INFORMATION Interface;
};
typedef USBD_INTERFACE_LIST_ENTRY* PUSBD_INTERFACE_LIST_ENTRY;

// Returns the first interface descriptor at or after StartPosition, inside
// the configuration's wTotalLength bytes, that matches every criterion not
// -1 (number, alternate setting, class, subclass, protocol); null when
// there is none. Reads nothing outside [ConfigurationDescriptor,
// ConfigurationDescriptor + wTotalLength): the caller's buffer must hold
// that many bytes.
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol);

// Allocates (non-paged pool) and fills a select-configuration URB for the
// interfaces of InterfaceList, with room for each interface's bNumEndpoints
// pipes, and points each entry's Interface at its record. Returns null when
// the list is empty, an interface descriptor lies outside the
// configuration, or no memory is left. Free it with ExFreePool.
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);

namespace kd5510::usb {

// Pool tag of the URBs the builder allocates.
constexpr ULONG kConfigurationRequestTag = kernel::PoolTag("USBD");

}  // namespace kd5510::usb
