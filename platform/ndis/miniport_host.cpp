/*
 * Plays the operating system's part for a miniport driver: loads it, starts and halts its
 * adapters, and unloads it. Load runs DriverEntry and keeps the wrapper made there; AddAdapter
 * builds a block and two device objects, runs Initialize and lists the adapter; Unload halts the
 * listed adapters, runs the unload handler and compares what is still held with the ledger taken
 * at load. adaptersLock_ guards the adapter list and the numbering, while an adapter's
 * requestLock_ keeps its reset, shutdown and halt from overlapping.
 */
#include "platform/ndis/miniport_host.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/kernel/irql.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/miniport.h"
#include "platform/ndis/ndis_internal.h"
#include "platform/ndis/protocol_binding.h"

namespace kd5510::ndis {

using detail::AdapterState;
using detail::HandleKind;
using detail::MiniportBlock;

namespace {

// Catches a handler that came back with the IRQL still raised, for instance by a spin lock it did
// not release. It only reports: the IRQL is not lowered and the host carries on.
void CheckBackAtPassive(const char* handler) {
  KIRQL irql = KeGetCurrentIrql();
  if (irql != PASSIVE_LEVEL) {
    detail::Failf("the miniport's %s handler returned at IRQL %u, not PASSIVE_LEVEL", handler, irql);
  }
}

// Prefix AdapterFdo and number 3 give the name \Device\AdapterFdo03; %02u pads to two digits but
// does not cut longer numbers.
NTSTATUS CreateDevice(PDRIVER_OBJECT driver, const char* prefix, unsigned number,
                      DEVICE_TYPE type, PDEVICE_OBJECT* device) {
  char narrow[KD_DEVICE_NAME_CHARS];
  std::snprintf(narrow, sizeof(narrow), "\\Device\\%s%02u", prefix, number);
  std::u16string wide(narrow, narrow + std::strlen(narrow));
  UNICODE_STRING name;
  // The UNICODE_STRING only points into `wide`, which therefore has to live until IoCreateDevice
  // has returned.
  RtlInitUnicodeString(&name, wide.c_str());
  std::lock_guard<std::mutex> lock(detail::DeviceListLock());
  NTSTATUS status = IoCreateDevice(driver, 0, &name, type, 0, FALSE, device);
  if (NT_SUCCESS(status)) (*device)->Flags &= ~DO_DEVICE_INITIALIZING;
  return status;
}

// Deletes in the reverse order of creation. Null pointers are skipped, so this also serves an
// adapter whose functional device could not be made.
void DeleteDevices(MiniportBlock* block) {
  std::lock_guard<std::mutex> lock(detail::DeviceListLock());
  if (block->FunctionalDeviceObject != nullptr) IoDeleteDevice(block->FunctionalDeviceObject);
  if (block->PhysicalDeviceObject != nullptr) IoDeleteDevice(block->PhysicalDeviceObject);
  block->FunctionalDeviceObject = nullptr;
  block->PhysicalDeviceObject = nullptr;
}

// What `now` holds beyond `before`: the driver's share of the ledger.
kernel::Ledger Growth(const kernel::Ledger& now, const kernel::Ledger& before) {
  kernel::Ledger grown;
  for (const kernel::PoolTagUsage& usage : now.Pool) {
    // A tag not found in `before` keeps these zeros, so all its present blocks count as growth.
    kernel::PoolTagUsage earlier{usage.Tag, 0, 0};
    for (const kernel::PoolTagUsage& old : before.Pool) {
      if (old.Tag == usage.Tag) earlier = old;
    }
    // Decided by the number of blocks: 3 before and 5 now give 2, while 5 before and 3 now add
    // nothing. The byte count is held at zero separately, since more blocks can still hold fewer
    // bytes, and an unsigned difference would wrap.
    if (usage.Allocations > earlier.Allocations) {
      grown.Pool.push_back({usage.Tag,
                            usage.Bytes > earlier.Bytes ? usage.Bytes - earlier.Bytes : 0,
                            usage.Allocations - earlier.Allocations});
    }
  }
  auto more = [](SIZE_T a, SIZE_T b) { return a > b ? a - b : 0; };
  grown.Irps = more(now.Irps, before.Irps);
  grown.Threads = more(now.Threads, before.Threads);
  grown.Handles = more(now.Handles, before.Handles);
  return grown;
}

}  // namespace

// One slot per thread, so adapters initialized at the same time on different threads do not see
// each other's handle. AddAdapter sets it around the Initialize handler and clears it afterwards.
NDIS_HANDLE& detail::InitializingAdapter() {
  thread_local NDIS_HANDLE adapter = nullptr;
  return adapter;
}

MiniportAdapter::MiniportAdapter(std::unique_ptr<MiniportBlock> block) : block_(std::move(block)) {}
MiniportAdapter::~MiniportAdapter() = default;

NDIS_HANDLE MiniportAdapter::MiniportAdapterHandle() const { return block_.get(); }
NDIS_HANDLE MiniportAdapter::AdapterContext() const { return block_->AdapterContext; }
ULONG MiniportAdapter::AttributeFlags() const { return block_->AttributeFlags; }
UINT MiniportAdapter::CheckForHangSeconds() const { return block_->CheckForHangSeconds; }
NDIS_INTERFACE_TYPE MiniportAdapter::InterfaceType() const { return block_->InterfaceType; }
PDEVICE_OBJECT MiniportAdapter::PhysicalDeviceObject() const {
  return block_->PhysicalDeviceObject;
}
PDEVICE_OBJECT MiniportAdapter::FunctionalDeviceObject() const {
  return block_->FunctionalDeviceObject;
}
PDEVICE_OBJECT MiniportAdapter::NextDeviceObject() const { return block_->NextDeviceObject; }
const std::string& MiniportAdapter::RegistryFile() const { return block_->RegistryFile; }
bool MiniportAdapter::ShutdownHandlerRegistered() const {
  return block_->ShutdownHandler != nullptr;
}

// The physical device objects are created under this separate driver object, which keeps them off
// the device list of the miniport driver that Unload inspects for leftovers.
MiniportHost::MiniportHost() {
  busDriverObject_.DriverName = "adapter-bus";
}

MiniportHost::~MiniportHost() { Unload(); }

NTSTATUS MiniportHost::Load(PDRIVER_INITIALIZE driverEntry, const char* driverName) {
  if (Loaded()) {
    detail::Failf("MiniportHost::Load while driver %s is loaded", driverObject_.DriverName);
    return STATUS_UNSUCCESSFUL;
  }
  driverObject_ = DRIVER_OBJECT{};
  // Only the pointer is kept, so the caller's string must stay valid while the driver is loaded;
  // Unload still prints it.
  driverObject_.DriverName = driverName;
  registryPathText_ = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
  for (const char* c = driverName; *c != '\0'; ++c) registryPathText_ += static_cast<char16_t>(*c);
  // Points into registryPathText_, a member and not a local, so the path remains readable after
  // DriverEntry returns.
  RtlInitUnicodeString(&registryPath_, registryPathText_.c_str());
  // Taken before DriverEntry, so that everything the driver allocates from its first call on
  // counts as growth at unload.
  ledgerAtLoad_ = kernel::GetLedger();

  NTSTATUS status = driverEntry(&driverObject_, &registryPath_);
  CheckBackAtPassive("DriverEntry");
  // DriverEntry returns only a status, so the wrapper it made is looked up by driver object.
  detail::NdisWrapper* wrapper = detail::FindWrapper(&driverObject_);
  if (!NT_SUCCESS(status)) {
    if (wrapper != nullptr) {
      detail::Failf("DriverEntry of %s failed with 0x%08X without terminating its wrapper",
                    driverName, static_cast<unsigned>(status));
      NdisTerminateWrapper(wrapper, nullptr);
    }
    return status;
  }
  if (wrapper == nullptr || !wrapper->Registered) {
    detail::Failf("DriverEntry of %s succeeded without registering a miniport", driverName);
    if (wrapper != nullptr) NdisTerminateWrapper(wrapper, nullptr);
    return STATUS_UNSUCCESSFUL;
  }
  wrapper_ = wrapper;
  return status;
}

const NDIS50_MINIPORT_CHARACTERISTICS& MiniportHost::Characteristics() const {
  return wrapper_->Characteristics;
}

NDIS_STATUS MiniportHost::AddAdapter(const AdapterSetup& setup, MiniportAdapter** adapterOut,
                                     NDIS_STATUS* openErrorStatusOut) {
  *adapterOut = nullptr;
  if (!Loaded()) {
    detail::Failf("MiniportHost::AddAdapter without a loaded driver");
    return NDIS_STATUS_FAILURE;
  }
  // Creation comes before repair, because repair fails on a key it cannot read.
  if (setup.CreateMissingKey &&
      EnsureRegistryKey(setup.RegistryFile, setup.Defaults) != NDIS_STATUS_SUCCESS) {
    return NDIS_STATUS_FAILURE;
  }
  if (setup.RestoreMissingDefaults &&
      RestoreMissingDefaults(setup.RegistryFile, setup.Defaults) != NDIS_STATUS_SUCCESS) {
    return NDIS_STATUS_FAILURE;
  }
  unsigned number;
  {
    std::lock_guard<std::mutex> lock(adaptersLock_);
    // A number is not given back when a later step fails, so a failed start leaves a gap and no
    // device name is used twice.
    number = nextAdapterNumber_++;
  }

  auto block = std::make_unique<MiniportBlock>();
  block->Wrapper = wrapper_;
  block->RegistryFile = setup.RegistryFile;
  block->NextDeviceObject = setup.NextDeviceObject;
  // Never null from here on: the indication calls use Protocol without testing it.
  block->Protocol = setup.Protocol != nullptr ? setup.Protocol : &TheNullBinding();
  if (!NT_SUCCESS(CreateDevice(&busDriverObject_, "AdapterPdo", number, FILE_DEVICE_UNKNOWN,
                               &block->PhysicalDeviceObject))) {
    return NDIS_STATUS_RESOURCES;
  }
  if (!NT_SUCCESS(CreateDevice(&driverObject_, "AdapterFdo", number, FILE_DEVICE_NETWORK,
                               &block->FunctionalDeviceObject))) {
    DeleteDevices(block.get());
    return NDIS_STATUS_RESOURCES;
  }
  // Attached on top of the lower device: one more stack location.
  PDEVICE_OBJECT below =
      setup.NextDeviceObject != nullptr ? setup.NextDeviceObject : block->PhysicalDeviceObject;
  // A lower stack size of 2 gives 3 here, so an IRP sized for this device has a location for each
  // device below it too.
  block->FunctionalDeviceObject->StackSize = static_cast<CCHAR>(below->StackSize + 1);

  // The move below empties `block`, but the object keeps its address under its new owner, so `raw`
  // stays usable as long as the adapter exists.
  MiniportBlock* raw = block.get();
  auto adapter = std::make_unique<MiniportAdapter>(std::move(block));
  // Both handles must be live before Initialize runs, since the driver passes them back to NDIS
  // from inside that handler.
  detail::TrackHandle(raw, HandleKind::Miniport);
  detail::TrackHandle(&raw->Configuration, HandleKind::ConfigurationContext);

  std::vector<NDIS_MEDIUM> media = setup.Media;
  // Out of range for the media list, so a handler that succeeds without choosing a medium is
  // caught by the range check below.
  UINT selected = UINT_MAX;
  NDIS_STATUS openError = NDIS_STATUS_SUCCESS;
  detail::InitializingAdapter() = raw;
  NDIS_STATUS status = wrapper_->Characteristics.InitializeHandler(
      &openError, &selected, media.empty() ? nullptr : media.data(),
      static_cast<UINT>(media.size()), raw, &raw->Configuration);
  detail::InitializingAdapter() = nullptr;
  // The configuration context is good for Initialize only.
  detail::ForgetHandle(&raw->Configuration);
  CheckBackAtPassive("Initialize");
  if (openErrorStatusOut != nullptr) *openErrorStatusOut = openError;

  bool started = status == NDIS_STATUS_SUCCESS;
  // A pending answer is reported and then handled as a failure, because `started` is already
  // false; the caller still gets NDIS_STATUS_PENDING.
  if (status == NDIS_STATUS_PENDING) {
    detail::Failf("the miniport's Initialize handler returned NDIS_STATUS_PENDING");
  } else if (started && !raw->AttributesSet) {
    detail::Failf("the miniport's Initialize handler succeeded without NdisMSetAttributesEx");
    started = false;
    status = NDIS_STATUS_FAILURE;
  } else if (!started && raw->ShutdownHandler != nullptr) {
    detail::Failf("the miniport's Initialize handler failed with its shutdown handler registered");
  }
  // With one medium offered, index 0 passes and 1 fails. Initialize has succeeded by now, so the
  // Halt handler must run to release what it set up before the block goes away.
  if (started && selected >= media.size()) {
    detail::Failf("the miniport's Initialize handler selected medium %u of %zu", selected,
                  media.size());
    raw->State = AdapterState::Halting;
    wrapper_->Characteristics.HaltHandler(raw->AdapterContext);
    started = false;
    status = NDIS_STATUS_FAILURE;
  }
  if (!started) {
    // The handle goes first, so later calls with it are refused; the block itself is freed when
    // `adapter` leaves scope.
    detail::ForgetHandle(raw);
    DeleteDevices(raw);
    return status;
  }

  raw->State = AdapterState::Running;
  detail::OpenSends(raw);
  adapter->selectedMediumIndex_ = selected;
  *adapterOut = adapter.get();
  std::lock_guard<std::mutex> lock(adaptersLock_);
  // Moving the pointer changes the owner and not the address, so *adapterOut remains right. Until
  // the adapter is listed, Owns refuses it.
  adapters_.push_back(std::move(adapter));
  return NDIS_STATUS_SUCCESS;
}

// Compares addresses without reading through `adapter`, so a pointer to an adapter already gone is
// reported and not followed. The answer holds only for that moment; the caller must not let
// another thread halt the same adapter meanwhile.
bool MiniportHost::Owns(MiniportAdapter* adapter) {
  std::lock_guard<std::mutex> lock(adaptersLock_);
  for (const auto& owned : adapters_) {
    if (owned.get() == adapter) return true;
  }
  detail::Failf("MiniportHost: %p is not a running adapter of this host",
                static_cast<void*>(adapter));
  return false;
}

void MiniportHost::Forget(MiniportAdapter* adapter) {
  // Declared outside the locked scope, so the adapter is destroyed after adaptersLock_ has been
  // released.
  std::unique_ptr<MiniportAdapter> gone;
  {
    std::lock_guard<std::mutex> lock(adaptersLock_);
    for (auto it = adapters_.begin(); it != adapters_.end(); ++it) {
      if (it->get() == adapter) {
        gone = std::move(*it);
        adapters_.erase(it);
        break;
      }
    }
  }
}

NDIS_STATUS MiniportHost::ResetAdapter(MiniportAdapter* adapter, BOOLEAN* addressingReset) {
  if (!Owns(adapter)) return NDIS_STATUS_FAILURE;
  std::lock_guard<std::mutex> lock(adapter->requestLock_);
  NDIS_STATUS status =
      wrapper_->Characteristics.ResetHandler(addressingReset, adapter->block_->AdapterContext);
  CheckBackAtPassive("Reset");
  // Only reported; the pending status goes back to the caller and nothing here waits for a later
  // completion.
  if (status == NDIS_STATUS_PENDING) {
    detail::Failf("the miniport's Reset handler pended; this host takes only immediate answers");
  }
  return status;
}

void MiniportHost::ShutdownAdapter(MiniportAdapter* adapter) {
  if (!Owns(adapter)) return;
  std::lock_guard<std::mutex> lock(adapter->requestLock_);
  MiniportBlock* block = adapter->block_.get();
  if (block->ShutdownHandler == nullptr) return;
  block->ShutdownHandler(block->ShutdownContext);
  CheckBackAtPassive("shutdown");
}

void MiniportHost::HaltAdapter(MiniportAdapter* adapter) {
  if (!Owns(adapter)) return;
  {
    // This scope has to end before Forget, which destroys the adapter and requestLock_ with it.
    std::lock_guard<std::mutex> lock(adapter->requestLock_);
    MiniportBlock* block = adapter->block_.get();
    // The state changes and sends are closed before the Halt handler runs, because that handler
    // may release the context the send handlers work with.
    block->State = AdapterState::Halting;
    detail::CloseSendsAndWait(block);
    wrapper_->Characteristics.HaltHandler(block->AdapterContext);
    CheckBackAtPassive("Halt");
    if (block->ShutdownHandler != nullptr) {
      detail::Failf("the miniport's Halt handler returned with its shutdown handler registered");
    }
    // Comes after the Halt handler, which still needs a live handle to deregister its shutdown
    // handler.
    detail::ForgetHandle(block);
    DeleteDevices(block);
  }
  Forget(adapter);
}

bool MiniportHost::Unload() {
  if (!Loaded()) return true;
  // Halts the newest adapter first, one per pass. The lock is dropped before HaltAdapter, which
  // takes it again in Owns and Forget and would otherwise deadlock.
  while (true) {
    MiniportAdapter* adapter;
    {
      std::lock_guard<std::mutex> lock(adaptersLock_);
      if (adapters_.empty()) break;
      adapter = adapters_.back().get();
    }
    HaltAdapter(adapter);
  }

  PDRIVER_UNLOAD unload = wrapper_->UnloadHandler;
  if (unload != nullptr) {
    unload(&driverObject_);
    CheckBackAtPassive("unload");
  }
  // The unload handler may have terminated the wrapper itself, in which case another call would be
  // reported as using a dead handle.
  if (detail::IsLiveHandle(wrapper_, HandleKind::Wrapper)) NdisTerminateWrapper(wrapper_, nullptr);
  wrapper_ = nullptr;

  bool clean = true;
  if (driverObject_.DeviceObject != nullptr) {
    detail::Failf("driver %s unloaded with device object %s still existing",
                  driverObject_.DriverName, driverObject_.DeviceObject->DeviceName);
    clean = false;
  }
  // Measured after the wrapper is freed: its pool block is newer than the ledger taken at load and
  // would otherwise show as outstanding.
  kernel::Ledger left = Growth(kernel::GetLedger(), ledgerAtLoad_);
  if (!left.Empty()) {
    kernel::VerifierFail(std::string("still outstanding at unload of driver ") +
                         driverObject_.DriverName + ":\n" + left.Describe());
    clean = false;
  }
  return clean;
}

}  // namespace kd5510::ndis
