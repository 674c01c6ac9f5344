// A tiny miniport for the NDIS layer's tests: it registers, initialises and
// halts the way a deserialised USB miniport does (context in "VMIN", packet
// and buffer pools, device property, attributes, shutdown handler), with
// knobs that make it misbehave on purpose.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/ndis.h"

namespace ndis_test {

constexpr ULONG kContextTag = kd5510::kernel::PoolTag("VMIN");
constexpr UINT kPacketDescriptors = 512;
constexpr UINT kProtocolReserved = 32;
constexpr UINT kBufferDescriptors = 512;

struct TestAdapter {
  NDIS_HANDLE MiniportAdapterHandle;
  NDIS_HANDLE PacketPool;
  NDIS_HANDLE BufferPool;
  PDEVICE_OBJECT PhysicalDeviceObject;
  PDEVICE_OBJECT FunctionalDeviceObject;
  PDEVICE_OBJECT NextDeviceObject;
  LONG ResetsRunning;
  LONG ResetOverlaps;
};

struct Knobs {
  UCHAR MajorVersion = 5;
  bool RegisterMiniport = true;
  bool SetAttributes = true;
  bool DeregisterShutdownAtHalt = true;
  bool FreeContextAtHalt = true;
  // Runs inside Initialize after the attributes are set; a failure fails
  // Initialize (everything is undone).
  std::function<NDIS_STATUS(NDIS_HANDLE wrapperConfigurationContext)> DuringInitialize;

  // What the miniport saw; adapters may start on several threads at once.
  std::atomic<int> UnloadCalls{0};
  std::atomic<int> ShutdownCalls{0};
  std::atomic<TestAdapter*> LastAdapter{nullptr};

  // Back to a well-behaved miniport.
  void Reset();
};

// Reset at the start of each test.
extern Knobs g_knobs;

NTSTATUS TestDriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath);
constexpr char kTestDriverName[] = "TESTMINI";

// The keys the test miniport's adapters get when new: the keywords and
// values of an Ethernet adapter's installation.
kd5510::ndis::InstallationDefaults TestDefaults();

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& contents);

}  // namespace ndis_test
