/*
 * Ties USB devices, keyed by chip number, to adapters of one loaded miniport driver. The driver is
 * loaded first; attaching then reads the device's ids, passes over devices outside the bind list,
 * and adds an adapter with a protocol binding above it. Detaching stops the interface's traffic,
 * halts the adapter and then unbinds the interface. The binding objects stay in their map across a
 * detach, so a later attach of the same chip reuses them. Unloading detaches the remaining
 * adapters first.
 */
#include "host/adapter_binding.h"

#include <utility>

#include "driver/miniport/miniport.h"
#include "host/log/host_log.h"
#include "host/status_names.h"
#include "platform/kernel/kernel.h"
#include "platform/ndis/device_registration.h"
#include "platform/ndis/protocol_binding.h"
#include "platform/ndis/registry_file.h"
#include "platform/tap/interface_name.h"
#include "platform/usb/urb.h"

namespace kd5510::host {

// Sends one get-descriptor request down the device stack and waits for it to end. `ids` is written
// only on success.
bool ReadDeviceIds(PDEVICE_OBJECT lowerDevice, DeviceId* ids) {
  USB_DEVICE_DESCRIPTOR descriptor{};
  URB urb{};
  _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb.UrbControlDescriptorRequest;
  request.Hdr.Length = static_cast<USHORT>(sizeof(request));
  request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  request.TransferBufferLength = sizeof(descriptor);
  request.TransferBuffer = &descriptor;
  request.DescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;

  KEVENT done;
  KeInitializeEvent(&done, NotificationEvent, FALSE);
  IO_STATUS_BLOCK ioStatus{};
  PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_SUBMIT_URB, lowerDevice, nullptr, 0,
                                           nullptr, 0, TRUE, &done, &ioStatus);
  if (irp == nullptr) return false;
  IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &urb;
  // The URB, descriptor, event and status block all live on this stack frame, so a pending request
  // must complete before the function returns. The wait has no timeout.
  if (IoCallDriver(lowerDevice, irp) == STATUS_PENDING) {
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
  }
  // The lower driver updates TransferBufferLength to the bytes actually moved, so a short
  // descriptor is refused before its id fields are used.
  if (!NT_SUCCESS(ioStatus.Status) || request.TransferBufferLength < sizeof(descriptor) ||
      descriptor.bDescriptorType != USB_DEVICE_DESCRIPTOR_TYPE) {
    return false;
  }
  ids->vendor = descriptor.idVendor;
  ids->product = descriptor.idProduct;
  return true;
}

AdapterBinding::AdapterBinding(std::string stateDir, std::vector<DeviceId> binds,
                               InterfaceSetup interfaces)
    : stateDir_(std::move(stateDir)), binds_(std::move(binds)), interfaces_(std::move(interfaces)) {}

AdapterBinding::~AdapterBinding() {
  if (host_.Loaded()) HaltAllAndUnload();
}

NTSTATUS AdapterBinding::LoadDriver() { return host_.Load(DriverEntry, DRIVER_SERVICE_NAME); }

bool AdapterBinding::IsBound(const DeviceId& ids) const {
  for (const DeviceId& bound : binds_) {
    if (bound == ids) return true;
  }
  return false;
}

// Success does not imply an adapter: a device outside the bind list also returns success, and
// Adapter() then gives null for a chip with none attached. A failed interface bind does not change
// the status either; its text is collected for TakeInterfaceErrors().
NDIS_STATUS AdapterBinding::Attach(unsigned chip, PDEVICE_OBJECT lowerDevice) {
  DeviceId ids;
  if (!ReadDeviceIds(lowerDevice, &ids)) {
    ChipError(chip, "no device descriptor; left alone");
    return NDIS_STATUS_FAILURE;
  }
  if (!IsBound(ids)) {
    ChipLog(chip, "device %04X:%04X is not bound to the driver; left alone", ids.vendor,
            ids.product);
    return NDIS_STATUS_SUCCESS;
  }

  ndis::AdapterSetup setup;
  setup.NextDeviceObject = lowerDevice;
  setup.RegistryFile = ndis::RegistryFilePath(stateDir_, chip);
  setup.Defaults = DriverInstallationDefaults();
  // A damaged key gets its defaults back, as for a fresh adapter.
  setup.RestoreMissingDefaults = true;
  // Without --netdev no protocol listens above the adapters: what they
  // receive goes back at once; their link changes are logged.
  std::unique_ptr<ChipStatusBinding>& binding = bindings_[chip];
  // The reference names the map slot itself, so filling it stores the binding. A slot filled by an
  // earlier attach is kept as it is.
  if (binding == nullptr && interfaces_.netdev) {
    std::string name;
    std::string error;
    // The format was checked with the options.
    tap::FormatInterfaceName(interfaces_.nameFormat, chip, &name, &error);
    binding = std::make_unique<TapBinding>(chip, name);
  }
  if (binding == nullptr) binding = std::make_unique<ChipStatusBinding>(chip);
  // `setup` gets a plain pointer; ownership stays with `bindings_`, which keeps the object beyond
  // the adapter's halt.
  setup.Protocol = binding.get();
  ndis::MiniportAdapter* adapter = nullptr;
  const NDIS_STATUS status = host_.AddAdapter(setup, &adapter);
  if (status != NDIS_STATUS_SUCCESS) {
    const char* name = NdisStatusName(status);
    ChipError(chip, "device %04X:%04X: the driver's Initialize failed with 0x%08X%s%s%s",
              ids.vendor, ids.product, static_cast<unsigned>(status), name ? " (" : "",
              name ? name : "", name ? ")" : "");
    // Nothing has been entered in `adapters_` or `ids_` yet, so a later Detach of this chip finds
    // no adapter from this attempt.
    return status;
  }
  adapters_[chip] = adapter;
  ids_[chip] = ids;
  ChipLog(chip, "device %04X:%04X bound to the driver", ids.vendor, ids.product);
  if (TapBinding* tap = Interface(chip)) {
    std::string error;
    if (!tap->Bind(host_, adapter, &error)) {
      ChipError(chip, "%s", error.c_str());
      // Messages from several chips are joined as "first; second". The adapter stays attached
      // without its interface.
      interfaceErrors_ += (interfaceErrors_.empty() ? "" : "; ") + error;
    }
  }
  return status;
}

void AdapterBinding::Detach(unsigned chip) {
  auto it = adapters_.find(chip);
  // A chip that was passed over, failed to initialize or is already detached has no entry, which
  // makes a repeated call harmless.
  if (it == adapters_.end()) return;
  TapBinding* tap = Interface(chip);
  // The interface stops sending before Halt, and goes once every packet
  // is back.
  if (tap != nullptr) tap->StopTraffic();
  host_.HaltAdapter(it->second);
  adapters_.erase(it);
  ChipLog(chip, "adapter halted");
  if (tap != nullptr) tap->Unbind();
}

ndis::MiniportAdapter* AdapterBinding::Adapter(unsigned chip) const {
  auto it = adapters_.find(chip);
  return it != adapters_.end() ? it->second : nullptr;
}

// Detach leaves `ids_` alone, so the ids of a halted adapter can still be read. A chip that was
// never bound gets a value-initialized DeviceId.
DeviceId AdapterBinding::Ids(unsigned chip) const {
  auto it = ids_.find(chip);
  return it != ids_.end() ? it->second : DeviceId{};
}

TapBinding* AdapterBinding::Interface(unsigned chip) const {
  if (!interfaces_.netdev) return nullptr;
  auto it = bindings_.find(chip);
  // The downcast holds because, with `netdev` set, Attach puts only TapBinding objects into the
  // map.
  return it != bindings_.end() ? static_cast<TapBinding*>(it->second.get()) : nullptr;
}

// The exchange empties the stored text, so each message is handed out once.
std::string AdapterBinding::TakeInterfaceErrors() { return std::exchange(interfaceErrors_, {}); }

// Each Detach erases the entry it is given, so the loop takes begin() afresh every time and ends
// when the map is empty.
bool AdapterBinding::HaltAllAndUnload() {
  while (!adapters_.empty()) Detach(adapters_.begin()->first);
  // Requests that were inside the driver while their adapter halted have
  // ended by now; their connections close before the driver goes.
  ndis::WaitForWithdrawnDevices();
  return host_.Unload();
}

}  // namespace kd5510::host
