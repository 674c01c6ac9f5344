/*
 * Finds interfaces in the raw bytes of a configuration descriptor and builds the URB that selects
 * them. Both entry points take their bounds from wTotalLength before they look at anything else.
 * The search then walks from descriptor to descriptor by their length bytes. The builder goes over
 * its list twice: the first pass checks each entry and adds up the size, the second fills the
 * zeroed block and relies on those checks.
 */
#include "platform/usb/usbd_config.h"

#include <cstring>

#include "platform/kernel/pool.h"

namespace {

// The criterion is a LONG so that the wildcard stays apart from every byte value: a class of 0xFF
// is compared as 255, not as -1.
bool Matches(LONG wanted, UCHAR actual) { return wanted == -1 || wanted == actual; }

// The configuration's bytes as [base, base + total); false when even the
// configuration descriptor itself does not fit.
bool ConfigurationBounds(PUSB_CONFIGURATION_DESCRIPTOR configuration, const UCHAR** base,
                         ULONG* total) {
  if (configuration == nullptr) return false;
  *base = reinterpret_cast<const UCHAR*>(configuration);
  *total = configuration->wTotalLength;
  return *total >= sizeof(USB_CONFIGURATION_DESCRIPTOR);
}

// True when `interface` is a whole interface descriptor inside the
// configuration's bytes.
bool InterfaceInside(const UCHAR* base, ULONG total, PUSB_INTERFACE_DESCRIPTOR interface) {
  // Position comes before size, because the subtraction below means something only once the
  // pointer is known to lie inside. With 32 bytes in total, a descriptor at offset 25 has 7 left,
  // fewer than its 9, and is refused before any of its fields is read.
  const UCHAR* at = reinterpret_cast<const UCHAR*>(interface);
  if (at < base || at >= base + total) return false;
  const ULONG offset = static_cast<ULONG>(at - base);
  if (total - offset < sizeof(USB_INTERFACE_DESCRIPTOR)) return false;
  return interface->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE &&
         interface->bLength >= sizeof(USB_INTERFACE_DESCRIPTOR) &&
         interface->bLength <= total - offset;
}

}  // namespace

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition,
    LONG InterfaceNumber, LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass,
    LONG InterfaceProtocol) {
  const UCHAR* base = nullptr;
  ULONG total = 0;
  if (!ConfigurationBounds(ConfigurationDescriptor, &base, &total)) return nullptr;
  const UCHAR* start = static_cast<const UCHAR*>(StartPosition);
  // The start must be the first byte of a descriptor, since the walk takes that byte as a length.
  // The configuration descriptor itself will do; it is stepped over. A caller looking for the next
  // match has to pass a position behind the last one, or it gets the same one again.
  if (start == nullptr || start < base || start >= base + total) return nullptr;

  ULONG offset = static_cast<ULONG>(start - base);
  // Each step needs the two bytes every descriptor starts with; a length
  // below two or one that runs past the end stops the walk, so a malformed
  // configuration can neither loop nor lead the walk outside it.
  while (total - offset >= sizeof(USB_COMMON_DESCRIPTOR)) {
    const UCHAR length = base[offset];
    const UCHAR type = base[offset + 1];
    if (length < sizeof(USB_COMMON_DESCRIPTOR) || length > total - offset) return nullptr;
    if (type == USB_INTERFACE_DESCRIPTOR_TYPE && length >= sizeof(USB_INTERFACE_DESCRIPTOR)) {
      auto* interface = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(
          const_cast<UCHAR*>(base + offset));
      if (Matches(InterfaceNumber, interface->bInterfaceNumber) &&
          Matches(AlternateSetting, interface->bAlternateSetting) &&
          Matches(InterfaceClass, interface->bInterfaceClass) &&
          Matches(InterfaceSubClass, interface->bInterfaceSubClass) &&
          Matches(InterfaceProtocol, interface->bInterfaceProtocol)) {
        return interface;
      }
    }
    // The length was checked against what is left, so offset never passes total and the unsigned
    // subtraction cannot wrap. Descriptors of 9, 9, 7 and 7 bytes give offsets 0, 9, 18 and 25; at
    // 32 nothing is left and the loop ends.
    offset += length;
  }
  return nullptr;
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList) {
  const UCHAR* base = nullptr;
  ULONG total = 0;
  if (!ConfigurationBounds(ConfigurationDescriptor, &base, &total)) return nullptr;
  if (InterfaceList == nullptr) return nullptr;

  ULONG size = UsbdSelectConfigurationHeaderSize();
  ULONG interfaces = 0;
  for (PUSBD_INTERFACE_LIST_ENTRY entry = InterfaceList; entry->InterfaceDescriptor != nullptr;
       ++entry) {
    // The bounds check has to come before bNumEndpoints is read from the descriptor on the next
    // line.
    if (!InterfaceInside(base, total, entry->InterfaceDescriptor)) return nullptr;
    size += UsbdInterfaceInformationSize(entry->InterfaceDescriptor->bNumEndpoints);
    ++interfaces;
  }
  // The header's Length field is 16 bits.
  if (interfaces == 0 || size > 0xFFFF) return nullptr;

  auto* urb = static_cast<PURB>(
      ExAllocatePoolWithTag(NonPagedPool, size, kd5510::usb::kConfigurationRequestTag));
  if (urb == nullptr) return nullptr;
  std::memset(urb, 0, size);
  urb->UrbHeader.Length = static_cast<USHORT>(size);
  urb->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;
  // The URB keeps this pointer, not a copy, so the descriptor must outlive the use of the URB.
  urb->UrbSelectConfiguration.ConfigurationDescriptor = ConfigurationDescriptor;

  // The records lie back to back and differ in size with their pipe counts, so they are reached by
  // adding lengths, not by an array index.
  auto* record = reinterpret_cast<UCHAR*>(&urb->UrbSelectConfiguration.Interface);
  for (PUSBD_INTERFACE_LIST_ENTRY entry = InterfaceList; entry->InterfaceDescriptor != nullptr;
       ++entry) {
    PUSB_INTERFACE_DESCRIPTOR descriptor = entry->InterfaceDescriptor;
    auto* info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(record);
    const ULONG length = UsbdInterfaceInformationSize(descriptor->bNumEndpoints);
    // A record is part of the total already held to 0xFFFF, so this cast loses nothing.
    info->Length = static_cast<USHORT>(length);
    info->InterfaceNumber = descriptor->bInterfaceNumber;
    info->AlternateSetting = descriptor->bAlternateSetting;
    info->NumberOfPipes = descriptor->bNumEndpoints;
    PUSBD_PIPE_INFORMATION pipes = info->Pipes;
    for (ULONG pipe = 0; pipe < descriptor->bNumEndpoints; ++pipe) {
      pipes[pipe].MaximumTransferSize = USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE;
    }
    // This points into the URB's own block and dangles once the URB is freed.
    entry->Interface = info;
    record += length;
  }
  return urb;
}
