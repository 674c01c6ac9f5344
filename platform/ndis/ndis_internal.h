// What the NDIS layer's own files share: the records behind the handles it
// gives out, the table of live handles, and misuse reports. Not for use
// outside platform/ndis.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kernel/device_object.h"
#include "platform/kernel/mdl.h"
#include "platform/kernel/spin_lock.h"
#include "platform/ndis/characteristics.h"
#include "platform/ndis/miniport.h"
#include "platform/ndis/ndis_types.h"

namespace kd5510::ndis {
class ProtocolBinding;
}  // namespace kd5510::ndis

namespace kd5510::ndis::detail {

enum class HandleKind {
  Wrapper,
  Miniport,
  ConfigurationContext,
  Configuration,
  PacketPool,
  BufferPool,
};

// Every handle this layer gives out is entered here while it is valid, so a
// stale or foreign handle is reported instead of being followed.
void TrackHandle(const void* handle, HandleKind kind);
void ForgetHandle(const void* handle);
bool IsLiveHandle(const void* handle, HandleKind kind);

// IoCreateDevice and IoDeleteDevice link a driver's devices without a lock
// of their own; every device this layer makes or removes goes under this one.
std::mutex& DeviceListLock();

// Reports misuse through the kernel verifier.
void Failf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Reports and returns false when the caller runs above PASSIVE_LEVEL.
bool RequirePassive(const char* call);

// NdisInitializeWrapper's record, in pool under kWrapperTag.
struct NdisWrapper {
  PDRIVER_OBJECT DriverObject;
  BOOLEAN Registered;
  NDIS50_MINIPORT_CHARACTERISTICS Characteristics;
  PDRIVER_UNLOAD UnloadHandler;
};
// The live wrapper of a driver, or null.
NdisWrapper* FindWrapper(PDRIVER_OBJECT driverObject);

struct MiniportBlock;

// What Initialize receives as WrapperConfigurationContext: the way to the
// adapter's registry key.
struct ConfigurationContext {
  MiniportBlock* Miniport;
};

enum class AdapterState { Initializing, Running, Halting };

// One adapter as NDIS sees it; the miniport host owns it. Its address is the
// MiniportAdapterHandle.
struct MiniportBlock {
  NdisWrapper* Wrapper = nullptr;
  PDEVICE_OBJECT PhysicalDeviceObject = nullptr;
  PDEVICE_OBJECT FunctionalDeviceObject = nullptr;
  PDEVICE_OBJECT NextDeviceObject = nullptr;
  std::string RegistryFile;
  ConfigurationContext Configuration{this};
  AdapterState State = AdapterState::Initializing;

  // NdisMSetAttributesEx
  bool AttributesSet = false;
  NDIS_HANDLE AdapterContext = nullptr;
  UINT CheckForHangSeconds = 0;
  ULONG AttributeFlags = 0;
  NDIS_INTERFACE_TYPE InterfaceType = NdisInterfaceInternal;

  ADAPTER_SHUTDOWN_HANDLER ShutdownHandler = nullptr;
  PVOID ShutdownContext = nullptr;

  // The protocol side every indication of the adapter reaches; set before
  // Initialize is called.
  ProtocolBinding* Protocol = nullptr;
  // Sends are passed to the miniport only while open: from a successful
  // Initialize until Halt begins. SendCalls counts send handler calls in
  // progress, so that Halt starts only once none is.
  std::mutex SendGateLock;
  std::condition_variable SendGateIdle;
  bool SendsOpen = false;
  UINT SendCalls = 0;
};

// The send gate of an adapter (protocol_binding.cpp).
void OpenSends(MiniportBlock* block);
// Refuses every later send and waits until no send handler call is running.
void CloseSendsAndWait(MiniportBlock* block);

// The lock of a packet or buffer pool: one word, held for a few
// instructions around the pool's count and free list, never across a call.
// It is this layer's own, not a driver's spin lock, so it neither changes
// the level nor counts as a spin lock held; that keeps the four pool calls
// a received frame makes to one atomic operation each.
class DescriptorLockGuard {
 public:
  explicit DescriptorLockGuard(ULONG* lock) : lock_(lock) {
    while (__atomic_exchange_n(lock_, 1u, __ATOMIC_ACQUIRE) != 0) {
      // The holder is a preemptible host thread; let it run.
      while (__atomic_load_n(lock_, __ATOMIC_RELAXED) != 0) std::this_thread::yield();
    }
  }
  ~DescriptorLockGuard() { __atomic_store_n(lock_, 0u, __ATOMIC_RELEASE); }
  DescriptorLockGuard(const DescriptorLockGuard&) = delete;
  DescriptorLockGuard& operator=(const DescriptorLockGuard&) = delete;

 private:
  ULONG* lock_;
};

// Pool records, in pool under their tags. InUse counts descriptors handed
// out; the data path's allocate and free calls keep it under Lock.
//
// The descriptors are the pool's own memory, as NDIS reserves them with the
// pool: made when first needed, kept by the pool when freed (Free, linked
// under Lock) for the next allocation, and released with the pool. A
// received frame so costs no allocation for its packet and buffer. A
// descriptor not given back shows as InUse when its pool is freed.
struct NdisPacketPool {
  UINT Descriptors;
  UINT ProtocolReservedLength;
  ULONG Lock;  // DescriptorLockGuard's
  UINT InUse;
  PNDIS_PACKET Free;
};
struct NdisBufferRecord;
struct NdisBufferPool {
  UINT Descriptors;
  ULONG Lock;  // DescriptorLockGuard's
  UINT InUse;
  NdisBufferRecord* Free;
};
// A buffer descriptor as this layer allocates it: the MDL the caller sees,
// and the pool it goes back to.
struct NdisBufferRecord {
  MDL Mdl;
  NdisBufferPool* Pool;
  ULONG Magic;
  NdisBufferRecord* NextFree;  // while kept by its pool
};
// Releases every descriptor a pool keeps; the pool has none in use.
void ReleaseKeptPackets(NdisPacketPool* pool);
void ReleaseKeptBuffers(NdisBufferPool* pool);

// The miniport adapter handle whose Initialize runs on this thread, or
// null: a device registered meanwhile belongs to that adapter.
NDIS_HANDLE& InitializingAdapter();

}  // namespace kd5510::ndis::detail
