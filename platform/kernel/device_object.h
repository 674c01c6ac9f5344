// Driver and device objects: the dispatch table an IRP is sent through.
#pragma once

#include "platform/kernel/types.h"

struct DRIVER_OBJECT;
struct DEVICE_OBJECT;
struct IRP;
typedef DRIVER_OBJECT* PDRIVER_OBJECT;
typedef DEVICE_OBJECT* PDEVICE_OBJECT;
typedef IRP* PIRP;

typedef NTSTATUS DRIVER_DISPATCH(PDEVICE_OBJECT DeviceObject, PIRP Irp);
typedef DRIVER_DISPATCH* PDRIVER_DISPATCH;
typedef VOID DRIVER_UNLOAD(PDRIVER_OBJECT DriverObject);
typedef DRIVER_UNLOAD* PDRIVER_UNLOAD;

constexpr UCHAR IRP_MJ_CREATE = 0x00;
constexpr UCHAR IRP_MJ_CREATE_NAMED_PIPE = 0x01;
constexpr UCHAR IRP_MJ_CLOSE = 0x02;
constexpr UCHAR IRP_MJ_READ = 0x03;
constexpr UCHAR IRP_MJ_WRITE = 0x04;
constexpr UCHAR IRP_MJ_DEVICE_CONTROL = 0x0e;
constexpr UCHAR IRP_MJ_INTERNAL_DEVICE_CONTROL = 0x0f;
constexpr UCHAR IRP_MJ_SHUTDOWN = 0x10;
constexpr UCHAR IRP_MJ_CLEANUP = 0x12;
constexpr UCHAR IRP_MJ_POWER = 0x16;
constexpr UCHAR IRP_MJ_SYSTEM_CONTROL = 0x17;
constexpr UCHAR IRP_MJ_PNP = 0x1b;
constexpr UCHAR IRP_MJ_MAXIMUM_FUNCTION = 0x1b;

// A null entry in MajorFunction behaves as Windows' default handler: the
// IRP is completed with STATUS_INVALID_DEVICE_REQUEST.
struct DRIVER_OBJECT {
  PDEVICE_OBJECT DeviceObject;  // first of the driver's devices
  const char* DriverName;       // for log and verifier messages
  PDRIVER_UNLOAD DriverUnload;
  PDRIVER_DISPATCH MajorFunction[IRP_MJ_MAXIMUM_FUNCTION + 1];
};

typedef ULONG DEVICE_TYPE;
constexpr DEVICE_TYPE FILE_DEVICE_NETWORK = 0x00000012;
constexpr DEVICE_TYPE FILE_DEVICE_UNKNOWN = 0x00000022;

constexpr ULONG DO_BUFFERED_IO = 0x00000004;
constexpr ULONG DO_DIRECT_IO = 0x00000010;
constexpr ULONG DO_DEVICE_INITIALIZING = 0x00000080;

constexpr SIZE_T KD_DEVICE_NAME_CHARS = 64;

struct DEVICE_OBJECT {
  PDRIVER_OBJECT DriverObject;
  PDEVICE_OBJECT NextDevice;  // next device of the same driver
  ULONG Flags;
  DEVICE_TYPE DeviceType;
  CCHAR StackSize;  // stack locations an IRP sent here needs
  PVOID DeviceExtension;
  CHAR DeviceName[KD_DEVICE_NAME_CHARS];  // narrow copy of the name, for logs
};

// Creates a device of DriverObject with a zeroed extension. StackSize is 1;
// DO_DEVICE_INITIALIZING is set. DeviceName may be null.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize,
                        PUNICODE_STRING DeviceName, DEVICE_TYPE DeviceType,
                        ULONG DeviceCharacteristics, BOOLEAN Exclusive,
                        PDEVICE_OBJECT* DeviceObject);
VOID IoDeleteDevice(PDEVICE_OBJECT DeviceObject);
