/*
 * Registers stand-alone devices for a driver and routes their requests. Registration creates the
 * device object, points the driver's dispatch table at one shared routine and, if a directory is
 * set, opens a control endpoint; the routine finds each device's own table through the device
 * extension. Deregistration takes a device out of Live and deletes it, or parks it in Withdrawn
 * until its last connection ends. Registry.Lock guards both lists; when DeviceListLock is needed
 * as well, it is taken second. Waiting for connections is done without Registry.Lock.
 */
#include "platform/ndis/device_registration.h"

#include <cctype>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/kernel/io_manager.h"
#include "platform/ndis/control_endpoint.h"
#include "platform/ndis/endpoint_access.h"
#include "platform/ndis/ndis_internal.h"

namespace detail = kd5510::ndis::detail;
using kd5510::ndis::ControlEndpoint;

namespace {

// One registered device. Its address is the NdisDeviceHandle; it lives as
// long as its device object.
struct RegisteredDevice {
  PDEVICE_OBJECT DeviceObject = nullptr;
  PDRIVER_DISPATCH MajorFunctions[IRP_MJ_MAXIMUM_FUNCTION + 1] = {};
  std::string DeviceName;
  std::string LinkName;  // the last part of the symbolic link
  NDIS_HANDLE Owner = nullptr;  // the adapter whose Initialize registered it
  std::unique_ptr<ControlEndpoint> Endpoint;
};

// The extension of a registered device object: how the shared dispatch
// routine finds the device's own table. Other devices of the driver (the
// adapters' functional devices) have no such extension.
constexpr ULONG kRegisteredDeviceMagic = 0x4E446576;  // "NDev"
// Device is a plain pointer that owns nothing; the RegisteredDevice is freed only after the device
// object holding this extension has been deleted.
struct RegisteredDeviceExtension {
  ULONG Magic;
  RegisteredDevice* Device;
};

struct Registry {
  std::mutex Lock;
  std::string ServeDirectory;
  std::vector<std::unique_ptr<RegisteredDevice>> Live;
  // Withdrawn, with a connection still inside the device.
  std::vector<std::unique_ptr<RegisteredDevice>> Withdrawn;
};

Registry& Devices() {
  static Registry registry;
  return registry;
}

NTSTATUS CompleteUnserved(PIRP Irp) {
  Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
  Irp->IoStatus.Information = 0;
  IoCompleteRequest(Irp, IO_NO_INCREMENT);
  return STATUS_INVALID_DEVICE_REQUEST;
}

// Every major function of a driver with registered devices comes here and
// goes on to the table its device was registered with.
NTSTATUS DispatchRegisteredDevice(PDEVICE_OBJECT DeviceObject, PIRP Irp) {
  auto* extension = static_cast<RegisteredDeviceExtension*>(DeviceObject->DeviceExtension);
  if (extension == nullptr || extension->Magic != kRegisteredDeviceMagic) {
    return CompleteUnserved(Irp);
  }
  const UCHAR major = IoGetCurrentIrpStackLocation(Irp)->MajorFunction;
  PDRIVER_DISPATCH handler = extension->Device->MajorFunctions[major];
  if (handler == nullptr) return CompleteUnserved(Irp);
  return handler(DeviceObject, Irp);
}

// The name as narrow text; false unless it is plain printable ASCII.
bool NarrowName(PNDIS_STRING name, std::string* text) {
  // Length counts bytes, not characters: 20 means ten WCHARs, and an odd length is refused. The
  // range below starts at 0x21, so a space is refused as well.
  if (name == nullptr || name->Buffer == nullptr || name->Length == 0 ||
      name->Length % sizeof(WCHAR) != 0) {
    return false;
  }
  text->clear();
  for (USHORT i = 0; i < name->Length / sizeof(WCHAR); ++i) {
    const WCHAR c = name->Buffer[i];
    if (c < 0x21 || c > 0x7E) return false;
    text->push_back(static_cast<char>(c));
  }
  return true;
}

// The last part of a symbolic link, which names the endpoint file; false
// for a part that is no plain file name.
bool LinkBaseName(const std::string& link, std::string* base) {
  const size_t slash = link.find_last_of('\\');
  *base = slash == std::string::npos ? link : link.substr(slash + 1);
  // The part becomes a file name in the served directory. A link ending in a backslash gives an
  // empty part, and "." or ".." would name a directory instead of a file.
  if (base->empty() || *base == "." || *base == ".." || base->size() > 64) return false;
  for (char c : *base) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The caller holds Registry.Lock. One matching name of the two is enough, and case is ignored, so
// "Dev1" and "DEV1" collide. Withdrawn devices are not looked at.
bool NameInUseLocked(Registry& registry, const std::string& deviceName,
                     const std::string& linkName) {
  for (const auto& device : registry.Live) {
    if (SameName(device->DeviceName, deviceName) || SameName(device->LinkName, linkName)) {
      return true;
    }
  }
  return false;
}

// The table belongs to the driver and serves all its devices, so a second registration finds the
// shared routine in place and skips it. An entry the driver set itself is reported and left as it
// is.
VOID RouteMajorFunctions(PDRIVER_OBJECT driver) {
  for (PDRIVER_DISPATCH& entry : driver->MajorFunction) {
    if (entry == DispatchRegisteredDevice) continue;
    if (entry != nullptr) {
      detail::Failf("NdisMRegisterDevice: driver %s set its own dispatch routines",
                    driver->DriverName ? driver->DriverName : "(unnamed)");
      continue;
    }
    entry = DispatchRegisteredDevice;
  }
}

// Ends the device for good: no thread uses it any more.
void DeleteRegisteredDevice(std::unique_ptr<RegisteredDevice> device) {
  // Destroying the endpoint joins its threads, so it comes before IoDeleteDevice and outside the
  // lock. The RegisteredDevice itself goes on return, after the device object whose extension
  // points to it.
  device->Endpoint.reset();
  std::lock_guard<std::mutex> lock(detail::DeviceListLock());
  IoDeleteDevice(device->DeviceObject);
}

// Deletes the withdrawn devices whose connections have all ended.
void DeleteFinishedWithdrawn() {
  Registry& registry = Devices();
  std::vector<std::unique_ptr<RegisteredDevice>> finished;
  {
    // Finished devices are only collected under the lock, because deleting them joins threads.
    // Each entry has an endpoint to ask, since NdisMDeregisterDevice parks no device without one.
    std::lock_guard<std::mutex> lock(registry.Lock);
    for (auto it = registry.Withdrawn.begin(); it != registry.Withdrawn.end();) {
      if ((*it)->Endpoint->Finished()) {
        finished.push_back(std::move(*it));
        it = registry.Withdrawn.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& device : finished) DeleteRegisteredDevice(std::move(device));
}

}  // namespace

NDIS_STATUS NdisMRegisterDevice(NDIS_HANDLE NdisWrapperHandle, PNDIS_STRING DeviceName,
                                PNDIS_STRING SymbolicName, PDRIVER_DISPATCH MajorFunctions[],
                                PDEVICE_OBJECT* pDeviceObject, NDIS_HANDLE* NdisDeviceHandle) {
  // Cleared before any check, so that every failure return leaves them null.
  if (pDeviceObject != nullptr) *pDeviceObject = nullptr;
  if (NdisDeviceHandle != nullptr) *NdisDeviceHandle = nullptr;
  if (!detail::RequirePassive("NdisMRegisterDevice")) return NDIS_STATUS_FAILURE;
  if (!detail::IsLiveHandle(NdisWrapperHandle, detail::HandleKind::Wrapper)) {
    detail::Failf("NdisMRegisterDevice with %p, which is not a live wrapper handle",
                  NdisWrapperHandle);
    return NDIS_STATUS_FAILURE;
  }
  if (MajorFunctions == nullptr || pDeviceObject == nullptr || NdisDeviceHandle == nullptr) {
    detail::Failf("NdisMRegisterDevice without a dispatch table or output cells");
    return NDIS_STATUS_FAILURE;
  }
  auto device = std::make_unique<RegisteredDevice>();
  if (!NarrowName(DeviceName, &device->DeviceName)) return NDIS_STATUS_FAILURE;
  std::string link;
  if (!NarrowName(SymbolicName, &link) || !LinkBaseName(link, &device->LinkName)) {
    return NDIS_STATUS_FAILURE;
  }
  for (UCHAR i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; ++i) {
    device->MajorFunctions[i] = MajorFunctions[i];
  }
  // Called before Lock is taken, because it takes that mutex itself and a std::mutex cannot be
  // locked twice by one thread.
  DeleteFinishedWithdrawn();

  PDRIVER_OBJECT driver = static_cast<detail::NdisWrapper*>(NdisWrapperHandle)->DriverObject;
  Registry& registry = Devices();
  // Held until the device is in Live, so two registrations cannot both find the same name free.
  std::lock_guard<std::mutex> lock(registry.Lock);
  if (NameInUseLocked(registry, device->DeviceName, device->LinkName)) return NDIS_STATUS_FAILURE;

  PDEVICE_OBJECT object = nullptr;
  {
    std::lock_guard<std::mutex> devices(detail::DeviceListLock());
    if (!NT_SUCCESS(IoCreateDevice(driver, sizeof(RegisteredDeviceExtension), DeviceName,
                                   FILE_DEVICE_NETWORK, 0, FALSE, &object))) {
      return NDIS_STATUS_RESOURCES;
    }
    RouteMajorFunctions(driver);
  }
  // Filled in before the endpoint opens: its first connection sends IRP_MJ_CREATE, which the
  // shared routine would complete as unserved if the magic number were not there yet.
  auto* extension = static_cast<RegisteredDeviceExtension*>(object->DeviceExtension);
  extension->Magic = kRegisteredDeviceMagic;
  extension->Device = device.get();
  object->Flags &= ~DO_DEVICE_INITIALIZING;
  device->DeviceObject = object;
  device->Owner = detail::InitializingAdapter();

  if (!registry.ServeDirectory.empty()) {
    std::string error;
    device->Endpoint = ControlEndpoint::Open(object, registry.ServeDirectory + "/" + device->LinkName,
                                             device->LinkName, &error);
    if (device->Endpoint == nullptr) {
      kd5510::ndis::EndpointLog("%s: cannot serve the device: %s", device->LinkName.c_str(),
                                error.c_str());
      std::lock_guard<std::mutex> devices(detail::DeviceListLock());
      IoDeleteDevice(object);
      return NDIS_STATUS_FAILURE;
    }
  }

  *pDeviceObject = object;
  *NdisDeviceHandle = device.get();
  // The list takes ownership last. Growing the vector moves only the pointers, so the handle,
  // which is the object's address, stays valid.
  registry.Live.push_back(std::move(device));
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS NdisMDeregisterDevice(NDIS_HANDLE NdisDeviceHandle) {
  if (!detail::RequirePassive("NdisMDeregisterDevice")) return NDIS_STATUS_FAILURE;
  Registry& registry = Devices();
  std::unique_ptr<RegisteredDevice> device;
  {
    std::lock_guard<std::mutex> lock(registry.Lock);
    for (auto it = registry.Live.begin(); it != registry.Live.end(); ++it) {
      // The handle is compared, not dereferenced, so an unknown one is reported instead of
      // followed. Moving the device out under the lock makes a second call with the same handle
      // fail.
      if (it->get() == NdisDeviceHandle) {
        device = std::move(*it);
        registry.Live.erase(it);
        break;
      }
    }
  }
  if (device == nullptr) {
    detail::Failf("NdisMDeregisterDevice with %p, which is not a registered device",
                  NdisDeviceHandle);
    return NDIS_STATUS_FAILURE;
  }

  // Runs without the lock, since it waits for idle connections to close.
  if (device->Endpoint != nullptr) device->Endpoint->Withdraw();
  if (device->Endpoint == nullptr || device->Endpoint->Finished()) {
    DeleteRegisteredDevice(std::move(device));
  } else {
    std::lock_guard<std::mutex> lock(registry.Lock);
    registry.Withdrawn.push_back(std::move(device));
  }
  // Also catches the device just parked, if its last connection has ended meanwhile.
  DeleteFinishedWithdrawn();
  return NDIS_STATUS_SUCCESS;
}

namespace kd5510::ndis {

ServedControlDevices::ServedControlDevices(const std::string& deviceDir) {
  Registry& registry = Devices();
  std::lock_guard<std::mutex> lock(registry.Lock);
  // Read only at registration: devices registered earlier get no endpoint, and clearing it later
  // leaves open endpoints running.
  registry.ServeDirectory = deviceDir;
}

ServedControlDevices::~ServedControlDevices() {
  Registry& registry = Devices();
  std::lock_guard<std::mutex> lock(registry.Lock);
  registry.ServeDirectory.clear();
}

std::string RegisteredDeviceOf(NDIS_HANDLE miniportAdapterHandle) {
  // Without this check a null handle would match a device whose Owner is null.
  if (miniportAdapterHandle == nullptr) return {};
  Registry& registry = Devices();
  std::lock_guard<std::mutex> lock(registry.Lock);
  for (const std::unique_ptr<RegisteredDevice>& device : registry.Live) {
    if (device->Owner == miniportAdapterHandle) return device->LinkName;
  }
  return {};
}

void WaitForWithdrawnDevices() {
  Registry& registry = Devices();
  std::vector<std::unique_ptr<RegisteredDevice>> withdrawn;
  {
    std::lock_guard<std::mutex> lock(registry.Lock);
    // Taken out under the lock and waited for outside it. Live devices, and those parked after the
    // swap, are not waited for.
    withdrawn.swap(registry.Withdrawn);
  }
  for (auto& device : withdrawn) {
    device->Endpoint->Join();
    DeleteRegisteredDevice(std::move(device));
  }
}

}  // namespace kd5510::ndis
