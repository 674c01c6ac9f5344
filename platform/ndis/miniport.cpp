/*
 * Implements the calls with which a driver sets itself up: it makes a wrapper for its driver
 * object, registers one miniport on it, and later records attributes and a shutdown handler for an
 * adapter. Wrappers and adapter blocks reach the driver as opaque handles, which are checked
 * against the table of live handles before the memory behind them is touched.
 * NdisInitializeWrapper must come first, then NdisMRegisterMiniport. What is stored here is read
 * by the miniport host, which calls the registered handlers.
 */
#include "platform/ndis/miniport.h"

#include <cstring>

#include "platform/kernel/pool.h"
#include "platform/ndis/ndis_internal.h"
#include "platform/ndis/pool_tags.h"

namespace detail = kd5510::ndis::detail;
using detail::HandleKind;
using detail::MiniportBlock;
using detail::NdisWrapper;

namespace {

// Looks the handle up by address and kind, so a miniport handle given where a wrapper is wanted is
// refused just like a forgotten one. `call` serves only to name the caller in the message.
NdisWrapper* LiveWrapper(NDIS_HANDLE handle, const char* call) {
  if (detail::IsLiveHandle(handle, HandleKind::Wrapper)) return static_cast<NdisWrapper*>(handle);
  detail::Failf("%s with %p, which is not a live wrapper handle", call, handle);
  return nullptr;
}

MiniportBlock* LiveMiniport(NDIS_HANDLE handle, const char* call) {
  if (detail::IsLiveHandle(handle, HandleKind::Miniport)) return static_cast<MiniportBlock*>(handle);
  detail::Failf("%s with %p, which is not a live miniport adapter handle", call, handle);
  return nullptr;
}

// The handlers NDIS cannot do without for a connectionless miniport.
bool HasRequiredHandlers(const NDIS50_MINIPORT_CHARACTERISTICS& c) {
  return c.InitializeHandler != nullptr && c.HaltHandler != nullptr &&
         c.QueryInformationHandler != nullptr && c.SetInformationHandler != nullptr &&
         c.ResetHandler != nullptr &&
         (c.SendHandler != nullptr || c.SendPacketsHandler != nullptr);
}

}  // namespace

VOID NdisInitializeWrapper(PNDIS_HANDLE NdisWrapperHandle, PVOID SystemSpecific1,
                           PVOID /*SystemSpecific2*/, PVOID /*SystemSpecific3*/) {
  *NdisWrapperHandle = nullptr;
  // The out handle is already null, so each early return from here on leaves the caller without a
  // wrapper.
  if (!detail::RequirePassive("NdisInitializeWrapper")) return;
  auto* driver = static_cast<PDRIVER_OBJECT>(SystemSpecific1);
  if (driver == nullptr) {
    detail::Failf("NdisInitializeWrapper without a driver object");
    return;
  }
  // One wrapper per driver object: FindWrapper returns the first match, and the host relies on it
  // to find the wrapper after DriverEntry.
  if (detail::FindWrapper(driver) != nullptr) {
    detail::Failf("NdisInitializeWrapper: driver %s already has a wrapper",
                  driver->DriverName ? driver->DriverName : "(unnamed)");
    return;
  }
  auto* wrapper = static_cast<NdisWrapper*>(
      ExAllocatePoolWithTag(NonPagedPool, sizeof(NdisWrapper), kd5510::ndis::kWrapperTag));
  if (wrapper == nullptr) return;
  // Pool memory comes with arbitrary contents. Registered must start as false for
  // NdisMRegisterMiniport to accept the wrapper, and a null UnloadHandler tells the host there is
  // none to call.
  std::memset(wrapper, 0, sizeof(*wrapper));
  wrapper->DriverObject = driver;
  // Tracked only after DriverObject is set, because FindWrapper reads that field of the wrappers
  // it finds in the table.
  detail::TrackHandle(wrapper, HandleKind::Wrapper);
  *NdisWrapperHandle = wrapper;
}

VOID NdisTerminateWrapper(NDIS_HANDLE NdisWrapperHandle, PVOID /*SystemSpecific*/) {
  if (!detail::RequirePassive("NdisTerminateWrapper")) return;
  NdisWrapper* wrapper = LiveWrapper(NdisWrapperHandle, "NdisTerminateWrapper");
  if (wrapper == nullptr) return;
  // Forgotten before it is freed, so that FindWrapper cannot read freed memory through the table.
  detail::ForgetHandle(wrapper);
  ExFreePoolWithTag(wrapper, kd5510::ndis::kWrapperTag);
}

NDIS_STATUS NdisMRegisterMiniport(NDIS_HANDLE NdisWrapperHandle,
                                  PNDIS_MINIPORT_CHARACTERISTICS MiniportCharacteristics,
                                  UINT CharacteristicsLength) {
  if (!detail::RequirePassive("NdisMRegisterMiniport")) return NDIS_STATUS_FAILURE;
  NdisWrapper* wrapper = LiveWrapper(NdisWrapperHandle, "NdisMRegisterMiniport");
  if (wrapper == nullptr) return NDIS_STATUS_FAILURE;
  // The length is compared before a field is read, so a shorter record is not read past its end.
  if (MiniportCharacteristics == nullptr ||
      CharacteristicsLength != sizeof(NDIS50_MINIPORT_CHARACTERISTICS)) {
    return NDIS_STATUS_BAD_CHARACTERISTICS;
  }
  if (MiniportCharacteristics->MajorNdisVersion != 5 ||
      MiniportCharacteristics->MinorNdisVersion != 0) {
    return NDIS_STATUS_BAD_VERSION;
  }
  if (!HasRequiredHandlers(*MiniportCharacteristics)) return NDIS_STATUS_BAD_CHARACTERISTICS;
  // A second registration is refused and leaves the first one's handlers in place.
  if (wrapper->Registered) return NDIS_STATUS_FAILURE;
  wrapper->Characteristics = *MiniportCharacteristics;
  wrapper->Registered = TRUE;
  return NDIS_STATUS_SUCCESS;
}

VOID NdisMRegisterUnloadHandler(NDIS_HANDLE NdisWrapperHandle, PDRIVER_UNLOAD UnloadHandler) {
  NdisWrapper* wrapper = LiveWrapper(NdisWrapperHandle, "NdisMRegisterUnloadHandler");
  if (wrapper == nullptr) return;
  wrapper->UnloadHandler = UnloadHandler;
}

VOID NdisMSetAttributesEx(NDIS_HANDLE MiniportAdapterHandle, NDIS_HANDLE MiniportAdapterContext,
                          UINT CheckForHangTimeInSeconds, ULONG AttributeFlags,
                          NDIS_INTERFACE_TYPE AdapterType) {
  MiniportBlock* block = LiveMiniport(MiniportAdapterHandle, "NdisMSetAttributesEx");
  if (block == nullptr) return;
  // The host moves the adapter on to Running or Halting once its Initialize handler has returned
  // successfully, which closes this window.
  if (block->State != detail::AdapterState::Initializing) {
    detail::Failf("NdisMSetAttributesEx outside the adapter's Initialize handler");
    return;
  }
  // Records the call itself, whatever values it passed: the host fails an adapter whose Initialize
  // handler succeeded with this still false.
  block->AttributesSet = true;
  block->AdapterContext = MiniportAdapterContext;
  block->CheckForHangSeconds = CheckForHangTimeInSeconds;
  block->AttributeFlags = AttributeFlags;
  block->InterfaceType = AdapterType;
}

VOID NdisMGetDeviceProperty(NDIS_HANDLE MiniportAdapterHandle, PDEVICE_OBJECT* PhysicalDeviceObject,
                            PDEVICE_OBJECT* FunctionalDeviceObject,
                            PDEVICE_OBJECT* NextDeviceObject,
                            PCM_RESOURCE_LIST* AllocatedResources,
                            PCM_RESOURCE_LIST* AllocatedResourcesTranslated) {
  if (AllocatedResources != nullptr) *AllocatedResources = nullptr;
  if (AllocatedResourcesTranslated != nullptr) *AllocatedResourcesTranslated = nullptr;
  // A dead handle does not end the call early; the out pointers below are then set to null, so the
  // caller is not left with old values.
  MiniportBlock* block = LiveMiniport(MiniportAdapterHandle, "NdisMGetDeviceProperty");
  if (PhysicalDeviceObject != nullptr) {
    *PhysicalDeviceObject = block ? block->PhysicalDeviceObject : nullptr;
  }
  if (FunctionalDeviceObject != nullptr) {
    *FunctionalDeviceObject = block ? block->FunctionalDeviceObject : nullptr;
  }
  if (NextDeviceObject != nullptr) *NextDeviceObject = block ? block->NextDeviceObject : nullptr;
}

VOID NdisMRegisterAdapterShutdownHandler(NDIS_HANDLE MiniportHandle, PVOID ShutdownContext,
                                         ADAPTER_SHUTDOWN_HANDLER ShutdownHandler) {
  MiniportBlock* block = LiveMiniport(MiniportHandle, "NdisMRegisterAdapterShutdownHandler");
  if (block == nullptr) return;
  // Registering again replaces the earlier handler and context.
  block->ShutdownHandler = ShutdownHandler;
  block->ShutdownContext = ShutdownContext;
}

VOID NdisMDeregisterAdapterShutdownHandler(NDIS_HANDLE MiniportHandle) {
  MiniportBlock* block = LiveMiniport(MiniportHandle, "NdisMDeregisterAdapterShutdownHandler");
  if (block == nullptr) return;
  // A null handler is what the host takes to mean that none is registered, both at shutdown and in
  // its check after Halt.
  block->ShutdownHandler = nullptr;
  block->ShutdownContext = nullptr;
}
