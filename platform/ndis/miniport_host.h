// The miniport host: what NDIS and the plug-and-play manager do for a
// miniport driver. It loads the driver through its DriverEntry, keeps the
// characteristics the driver registered, starts adapters on lower device
// objects the caller provides (it knows nothing of USB or the chip model),
// passes Reset and Halt on, and unloads the driver with a check of what it
// left behind.
//
//   MiniportHost host;
//   host.Load(DriverEntry);                        // STATUS_SUCCESS
//   MiniportAdapter* adapter = nullptr;
//   AdapterSetup setup;
//   setup.NextDeviceObject = usbDevice;            // the adapter's lower device
//   setup.RegistryFile = RegistryFilePath(stateDir, 0);
//   host.AddAdapter(setup, &adapter);              // Initialize's status
//   host.ResetAdapter(adapter, &addressingReset);
//   host.QueryInformation(adapter, oid, buffer, length, &written, &needed);
//   host.HaltAdapter(adapter);                     // adapter is gone after this
//   host.Unload();                                 // true when nothing leaked
//
// Handlers are called on the caller's thread, at PASSIVE_LEVEL. Calls for
// one adapter are serialised; different adapters may be driven from
// different threads.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/device_object.h"
#include "platform/kernel/verifier.h"
#include "platform/ndis/characteristics.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/ndis_types.h"

namespace kd5510::ndis {

namespace detail {
struct MiniportBlock;
struct NdisWrapper;
}  // namespace detail

class ProtocolBinding;

typedef NTSTATUS DRIVER_INITIALIZE(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
typedef DRIVER_INITIALIZE* PDRIVER_INITIALIZE;

struct AdapterSetup {
  // The device the adapter's functional device object is attached to; the
  // miniport gets it as NextDeviceObject. May be null for a miniport that
  // sends nothing down.
  PDEVICE_OBJECT NextDeviceObject = nullptr;
  // The adapter's registry key file.
  std::string RegistryFile;
  // What the driver's installation writes into a new key.
  InstallationDefaults Defaults;
  // Create a missing key with the installation defaults first.
  bool CreateMissingKey = true;
  // Give a damaged key's missing or empty default keywords their
  // installation defaults first (RestoreMissingDefaults).
  bool RestoreMissingDefaults = false;
  // The media NDIS offers Initialize.
  std::vector<NDIS_MEDIUM> Media = {NdisMedium802_3};
  // The protocol side of the adapter, from before Initialize until Halt
  // has returned; null binds it to TheNullBinding(). Must outlive the
  // adapter.
  ProtocolBinding* Protocol = nullptr;
};

// One started adapter. Valid from a successful AddAdapter to HaltAdapter.
class MiniportAdapter {
 public:
  explicit MiniportAdapter(std::unique_ptr<detail::MiniportBlock> block);
  ~MiniportAdapter();
  MiniportAdapter(const MiniportAdapter&) = delete;
  MiniportAdapter& operator=(const MiniportAdapter&) = delete;

  NDIS_HANDLE MiniportAdapterHandle() const;
  // The context the miniport gave NdisMSetAttributesEx.
  NDIS_HANDLE AdapterContext() const;
  UINT SelectedMediumIndex() const { return selectedMediumIndex_; }
  ULONG AttributeFlags() const;
  UINT CheckForHangSeconds() const;
  NDIS_INTERFACE_TYPE InterfaceType() const;
  PDEVICE_OBJECT PhysicalDeviceObject() const;
  PDEVICE_OBJECT FunctionalDeviceObject() const;
  PDEVICE_OBJECT NextDeviceObject() const;
  const std::string& RegistryFile() const;
  bool ShutdownHandlerRegistered() const;

 private:
  friend class MiniportHost;
  std::unique_ptr<detail::MiniportBlock> block_;
  UINT selectedMediumIndex_ = 0;
  std::mutex requestLock_;  // one handler call for this adapter at a time
};

class MiniportHost {
 public:
  MiniportHost();
  // Unloads a driver still loaded.
  ~MiniportHost();
  MiniportHost(const MiniportHost&) = delete;
  MiniportHost& operator=(const MiniportHost&) = delete;

  // Calls DriverEntry with this host's driver object, named `driverName`,
  // and the driver's service key as its registry path. Returns its status;
  // a driver that returns success without having registered a miniport is
  // reported and refused (STATUS_UNSUCCESSFUL).
  NTSTATUS Load(PDRIVER_INITIALIZE driverEntry, const char* driverName);
  bool Loaded() const { return wrapper_ != nullptr; }
  PDRIVER_OBJECT DriverObject() { return &driverObject_; }
  // What the driver registered; valid while loaded.
  const NDIS50_MINIPORT_CHARACTERISTICS& Characteristics() const;

  // Makes the adapter's device objects and calls Initialize. Returns its
  // status (NDIS_STATUS_FAILURE when the registry key cannot be created,
  // NDIS_STATUS_RESOURCES when no device object can be had); *adapter is
  // set on success only, and *openErrorStatus (may be null) gets what
  // Initialize stored there.
  NDIS_STATUS AddAdapter(const AdapterSetup& setup, MiniportAdapter** adapter,
                         NDIS_STATUS* openErrorStatus = nullptr);
  // Calls Reset. A reset the miniport pends is not supported: it must
  // answer at once.
  NDIS_STATUS ResetAdapter(MiniportAdapter* adapter, BOOLEAN* addressingReset);
  // Calls the registered shutdown handler, if any (system shutdown).
  void ShutdownAdapter(MiniportAdapter* adapter);
  // Stops passing sends on and waits for the send handler calls in
  // progress, calls Halt, checks the shutdown handler was deregistered,
  // removes the device objects and forgets the adapter.
  void HaltAdapter(MiniportAdapter* adapter);
  // A protocol's OID requests (oid_requests.cpp): the miniport's
  // QueryInformation or SetInformation handler with the caller's
  // information buffer, in turn with the adapter's other handler calls.
  // Returns the handler's status and fills both count cells. An answer the
  // miniport pends is reported as misuse: this host takes only immediate
  // answers. An adapter that is not running here gets NDIS_STATUS_FAILURE
  // with both counts 0.
  NDIS_STATUS QueryInformation(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                               ULONG informationBufferLength, ULONG* bytesWritten,
                               ULONG* bytesNeeded);
  NDIS_STATUS SetInformation(MiniportAdapter* adapter, NDIS_OID oid, PVOID informationBuffer,
                             ULONG informationBufferLength, ULONG* bytesRead, ULONG* bytesNeeded);

  // Halts every adapter still running, calls the unload handler, terminates
  // the wrapper, and reports through the kernel verifier what the driver
  // still holds compared with before its load (pool per tag, IRPs, system
  // threads, handles) and any device object of the driver still existing.
  // Returns true when nothing was left.
  bool Unload();

 private:
  bool Owns(MiniportAdapter* adapter);
  void Forget(MiniportAdapter* adapter);

  DRIVER_OBJECT driverObject_{};
  DRIVER_OBJECT busDriverObject_{};  // owns the physical device objects
  std::u16string registryPathText_;
  UNICODE_STRING registryPath_{};
  detail::NdisWrapper* wrapper_ = nullptr;
  kernel::Ledger ledgerAtLoad_;
  unsigned nextAdapterNumber_ = 0;
  std::mutex adaptersLock_;
  std::vector<std::unique_ptr<MiniportAdapter>> adapters_;
};

}  // namespace kd5510::ndis
