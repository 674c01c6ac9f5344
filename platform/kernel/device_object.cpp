/*
 * Creates and deletes device objects, each a single zeroed heap block with the driver's extension
 * behind the object. Creation puts the device at the head of its driver's list; deletion must find
 * it there before it unlinks and frees it. One mutex guards the lists of all drivers.
 */
#include "platform/kernel/device_object.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/kernel/verifier_internal.h"

namespace detail = kd5510::kernel::detail;

namespace {

// Adapters start and stop on several threads at once, and each one adds or
// removes devices of the same driver; the driver's device list is shared.
std::mutex& DeviceListMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                        ULONG /*DeviceCharacteristics*/, BOOLEAN /*Exclusive*/,
                        PDEVICE_OBJECT* DeviceObject) {
  detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoCreateDevice");
  *DeviceObject = nullptr;
  if (DriverObject == nullptr) return STATUS_INVALID_PARAMETER;
  // The extension follows the device object, pointer-aligned.
  constexpr SIZE_T kHeader = (sizeof(DEVICE_OBJECT) + 15) & ~SIZE_T{15};
  // kHeader rounds the object's size up to a multiple of 16: 100 would become 112, and 112 would
  // stay.
  auto* device = static_cast<PDEVICE_OBJECT>(std::calloc(1, kHeader + DeviceExtensionSize));
  if (device == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  device->DriverObject = DriverObject;
  device->DeviceType = DeviceType;
  device->StackSize = 1;
  device->Flags = DO_DEVICE_INITIALIZING;
  // Without an extension the pointer is null, not an address just past the block.
  device->DeviceExtension =
      DeviceExtensionSize != 0 ? reinterpret_cast<PUCHAR>(device) + kHeader : nullptr;
  if (DeviceName != nullptr && DeviceName->Buffer != nullptr) {
    // Length counts bytes, not characters.
    SIZE_T chars = DeviceName->Length / sizeof(WCHAR);
    // A name of 64 characters or more keeps its first 63; the zeroed block supplies the
    // terminator.
    if (chars >= KD_DEVICE_NAME_CHARS) chars = KD_DEVICE_NAME_CHARS - 1;
    for (SIZE_T i = 0; i < chars; ++i) {
      WCHAR c = DeviceName->Buffer[i];
      device->DeviceName[i] = c < 0x80 ? static_cast<CHAR>(c) : '?';
    }
  }
  {
    // The device is linked only once its fields are filled in, so a walk of the list meets no
    // half-built entry.
    std::lock_guard<std::mutex> lock(DeviceListMutex());
    device->NextDevice = DriverObject->DeviceObject;
    DriverObject->DeviceObject = device;
  }
  detail::CountDeviceObjects(+1);
  *DeviceObject = device;
  return STATUS_SUCCESS;
}

VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject) {
  detail::RequireIrqlAtMost(PASSIVE_LEVEL, "IoDeleteDevice");
  PDRIVER_OBJECT driver = DeviceObject->DriverObject;
  std::unique_lock<std::mutex> lock(DeviceListMutex());
  // link is the address of the pointer that leads to the current device, so removing the head
  // needs no special case.
  PDEVICE_OBJECT* link = &driver->DeviceObject;
  while (*link != nullptr && *link != DeviceObject) link = &(*link)->NextDevice;
  if (*link == nullptr) {
    // The mutex is let go before reporting. A device not on the list is neither counted down nor
    // freed.
    lock.unlock();
    detail::Failf("IoDeleteDevice of %p, which is not a device of driver %s",
                  static_cast<void*>(DeviceObject),
                  driver->DriverName ? driver->DriverName : "(unnamed)");
    return;
  }
  *link = DeviceObject->NextDevice;
  lock.unlock();
  detail::CountDeviceObjects(-1);
  // This frees the extension too, so pointers into it end here.
  std::free(DeviceObject);
}
