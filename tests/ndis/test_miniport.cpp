/*
 * Registers a miniport with NDIS and runs its life from Initialize to Halt, steered by the shared
 * g_knobs, which also collects what the handlers saw. TestDriverEntry sets up the wrapper and
 * hands over the handler table; Initialize then builds one TestAdapter, and Halt and Reset get it
 * back as their context. The knobs are read at the moment each handler runs, so a test sets them
 * before the step they should affect. The file helpers and default values at the end serve the
 * registry key tests and use none of this state.
 */
#include "tests/ndis/test_miniport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace ndis_test {

Knobs g_knobs;

// The fields are set one by one because the atomics make Knobs impossible to assign from a fresh
// object. The values repeat the initialisers in the struct, so a new knob has to be added in both
// places.
void Knobs::Reset() {
  MajorVersion = 5;
  RegisterMiniport = true;
  SetAttributes = true;
  DeregisterShutdownAtHalt = true;
  FreeContextAtHalt = true;
  DuringInitialize = nullptr;
  UnloadCalls = 0;
  ShutdownCalls = 0;
  LastAdapter = nullptr;
}

namespace {

VOID Shutdown(PVOID) { g_knobs.ShutdownCalls++; }

// Takes a half-built adapter as well: a pool that was not allocated is still null from the zeroing
// in Initialize. The pools go first because their handles are stored in the memory freed last.
VOID FreeAdapter(TestAdapter* adapter) {
  if (adapter->BufferPool != nullptr) NdisFreeBufferPool(adapter->BufferPool);
  if (adapter->PacketPool != nullptr) NdisFreePacketPool(adapter->PacketPool);
  NdisFreeMemory(adapter, sizeof(*adapter), 0);
}

NDIS_STATUS Initialize(PNDIS_STATUS, PUINT SelectedMediumIndex, PNDIS_MEDIUM MediumArray,
                       UINT MediumArraySize, NDIS_HANDLE MiniportAdapterHandle,
                       NDIS_HANDLE WrapperConfigurationContext) {
  // If Ethernet is not offered, the index ends equal to the array size, and Initialize gives up
  // before it has allocated anything.
  UINT index = 0;
  while (index < MediumArraySize && MediumArray[index] != NdisMedium802_3) ++index;
  if (index == MediumArraySize) return NDIS_STATUS_UNSUPPORTED_MEDIA;
  *SelectedMediumIndex = index;

  TestAdapter* adapter = nullptr;
  NDIS_STATUS status =
      NdisAllocateMemoryWithTag(reinterpret_cast<PVOID*>(&adapter), sizeof(*adapter), kContextTag);
  if (status != NDIS_STATUS_SUCCESS) return status;
  // Must come before the first pool allocation: FreeAdapter tells by a null handle what there is
  // to free, and Reset counts up from zero.
  NdisZeroMemory(adapter, sizeof(*adapter));
  NdisAllocatePacketPool(&status, &adapter->PacketPool, kPacketDescriptors, kProtocolReserved);
  // The second pool is tried only if the first succeeded, so one status covers both, and the undo
  // below handles a failure of either.
  if (status == NDIS_STATUS_SUCCESS) {
    NdisAllocateBufferPool(&status, &adapter->BufferPool, kBufferDescriptors);
  }
  if (status != NDIS_STATUS_SUCCESS) {
    FreeAdapter(adapter);
    return status;
  }
  NdisMGetDeviceProperty(MiniportAdapterHandle, &adapter->PhysicalDeviceObject,
                         &adapter->FunctionalDeviceObject, &adapter->NextDeviceObject, nullptr,
                         nullptr);
  adapter->MiniportAdapterHandle = MiniportAdapterHandle;
  // The adapter pointer passed here is the context that Halt and Reset cast back to TestAdapter.
  if (g_knobs.SetAttributes) {
    NdisMSetAttributesEx(MiniportAdapterHandle, adapter, 0, NDIS_ATTRIBUTE_DESERIALIZE,
                         NdisInterfaceInternal);
  }
  // The hook runs before the shutdown handler is registered and before LastAdapter is set, so a
  // failure has only the adapter itself to undo. Whatever error the hook gives, the caller sees
  // NDIS_STATUS_FAILURE.
  if (g_knobs.DuringInitialize) {
    status = g_knobs.DuringInitialize(WrapperConfigurationContext);
    if (status != NDIS_STATUS_SUCCESS) {
      FreeAdapter(adapter);
      return NDIS_STATUS_FAILURE;
    }
  }
  NdisMRegisterAdapterShutdownHandler(MiniportAdapterHandle, adapter, Shutdown);
  // With several adapters the last one to get here wins. Halt does not clear the pointer, so it
  // may be followed only until that adapter is freed.
  g_knobs.LastAdapter = adapter;
  return NDIS_STATUS_SUCCESS;
}

VOID Halt(NDIS_HANDLE MiniportAdapterContext) {
  auto* adapter = static_cast<TestAdapter*>(MiniportAdapterContext);
  // The shutdown handler was registered with the adapter as its context, so it is taken away
  // before that memory is freed.
  if (g_knobs.DeregisterShutdownAtHalt) {
    NdisMDeregisterAdapterShutdownHandler(adapter->MiniportAdapterHandle);
  }
  if (g_knobs.FreeContextAtHalt) {
    FreeAdapter(adapter);
  } else {
    // With the knob off, only the context block stays allocated. The pools are still freed, so the
    // one thing left over is the memory tagged kContextTag.
    NdisFreeBufferPool(adapter->BufferPool);
    NdisFreePacketPool(adapter->PacketPool);
  }
}

NDIS_STATUS Reset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext) {
  auto* adapter = static_cast<TestAdapter*>(MiniportAdapterContext);
  // The increment returns the new count, so a result other than 1 means another Reset of the same
  // adapter is still inside. Two at once give 1 and 2, and the second records one overlap. The
  // sleep below holds the window open long enough for an overlap to show.
  if (InterlockedIncrement(&adapter->ResetsRunning) != 1) {
    InterlockedIncrement(&adapter->ResetOverlaps);
  }
  *AddressingReset = FALSE;
  NdisMSleep(50);
  InterlockedDecrement(&adapter->ResetsRunning);
  return NDIS_STATUS_SUCCESS;
}

NDIS_STATUS QueryInformation(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG BytesWritten,
                             PULONG BytesNeeded) {
  *BytesWritten = 0;
  *BytesNeeded = 0;
  return NDIS_STATUS_INVALID_OID;
}

NDIS_STATUS SetInformation(NDIS_HANDLE, NDIS_OID, PVOID, ULONG, PULONG BytesRead,
                           PULONG BytesNeeded) {
  *BytesRead = 0;
  *BytesNeeded = 0;
  return NDIS_STATUS_INVALID_OID;
}

VOID ReturnPacket(NDIS_HANDLE, PNDIS_PACKET) {}
VOID SendPackets(NDIS_HANDLE, PPNDIS_PACKET, UINT) {}
VOID Unload(PDRIVER_OBJECT) { g_knobs.UnloadCalls++; }

}  // namespace

NTSTATUS TestDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath) {
  NDIS_HANDLE wrapper = nullptr;
  NdisInitializeWrapper(&wrapper, DriverObject, RegistryPath, nullptr);
  if (wrapper == nullptr) return STATUS_UNSUCCESSFUL;
  // With this knob off the driver reports success with a wrapper but no miniport and no unload
  // handler.
  if (!g_knobs.RegisterMiniport) return STATUS_SUCCESS;

  NDIS_MINIPORT_CHARACTERISTICS characteristics;
  NdisZeroMemory(&characteristics, sizeof(characteristics));
  // The version comes from a knob so that a test can register with another major version; the
  // minor one stays 0.
  characteristics.MajorNdisVersion = g_knobs.MajorVersion;
  characteristics.MinorNdisVersion = 0;
  characteristics.HaltHandler = Halt;
  characteristics.InitializeHandler = Initialize;
  characteristics.QueryInformationHandler = QueryInformation;
  characteristics.ResetHandler = Reset;
  characteristics.SetInformationHandler = SetInformation;
  characteristics.ReturnPacketHandler = ReturnPacket;
  characteristics.SendPacketsHandler = SendPackets;
  NDIS_STATUS status = NdisMRegisterMiniport(wrapper, &characteristics, sizeof(characteristics));
  if (status != NDIS_STATUS_SUCCESS) {
    // A wrapper whose registration failed has to be terminated here, since the entry point returns
    // an error and keeps no handle to it.
    NdisTerminateWrapper(wrapper, nullptr);
    return status;
  }
  NdisMRegisterUnloadHandler(wrapper, Unload);
  return STATUS_SUCCESS;
}

// Binary mode keeps carriage returns, which the comparisons of key text depend on. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  // Closing first flushes the buffer, so a write that fails only at that point still sets the
  // stream state tested next.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

kd5510::ndis::InstallationDefaults TestDefaults() {
  static constexpr kd5510::ndis::InstallationDefault kDefaults[] = {
      {"TCPChecksumOffloadIPv4", "3"}, {"UDPChecksumOffloadIPv4", "3"},
      {"TCPChecksumOffloadIPv6", "3"}, {"UDPChecksumOffloadIPv6", "3"},
      {"IPChecksumOffloadIPv4", "3"},  {"ConnectionType", "0"},
      {"FlowControl", "3"},            {"WakeOnMagicPacket", "1"},
      {"WolLinkSpeed", "0"},
  };
  return kDefaults;
}

}  // namespace ndis_test
