// USB request blocks: the records a client driver fills and sends to its
// lower device object as IRP_MJ_INTERNAL_DEVICE_CONTROL with
// IOCTL_INTERNAL_USB_SUBMIT_URB, the URB in the stack location's
// Parameters.Others.Argument1. Every URB starts with _URB_HEADER; the host
// controller writes Hdr.Status (a USBD_STATUS) when it completes the IRP.
#pragma once

#include "platform/kernel/mdl.h"
#include "platform/kernel/types.h"
#include "platform/usb/usb_descriptors.h"

// Internal device-control code of a URB submission (device type 0x22,
// function 0, METHOD_NEITHER).
constexpr ULONG IOCTL_INTERNAL_USB_SUBMIT_URB = 0x00220003;

// URB functions (Hdr.Function) this host controller serves.
constexpr USHORT URB_FUNCTION_SELECT_CONFIGURATION = 0x0000;
constexpr USHORT URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER = 0x0009;
constexpr USHORT URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE = 0x000B;
constexpr USHORT URB_FUNCTION_SET_FEATURE_TO_DEVICE = 0x000D;
constexpr USHORT URB_FUNCTION_VENDOR_DEVICE = 0x0017;

// TransferFlags.
constexpr ULONG USBD_TRANSFER_DIRECTION_OUT = 0x00000000;
constexpr ULONG USBD_TRANSFER_DIRECTION_IN = 0x00000001;
constexpr ULONG USBD_SHORT_TRANSFER_OK = 0x00000002;

// USB-level outcome of a URB (Hdr.Status). Below zero (high bit set) is an
// error; the IRP's NTSTATUS carries the outcome the driver acts on.
typedef LONG USBD_STATUS;
constexpr USBD_STATUS USBD_STATUS_SUCCESS = 0x00000000;
constexpr USBD_STATUS USBD_STATUS_PENDING = 0x40000000;
constexpr USBD_STATUS USBD_STATUS_STALL_PID = static_cast<USBD_STATUS>(0xC0000004);
constexpr USBD_STATUS USBD_STATUS_DEV_NOT_RESPONDING = static_cast<USBD_STATUS>(0xC0000005);
constexpr USBD_STATUS USBD_STATUS_CANCELED = static_cast<USBD_STATUS>(0xC0010000);
constexpr USBD_STATUS USBD_STATUS_INVALID_URB_FUNCTION = static_cast<USBD_STATUS>(0x80000200);
constexpr USBD_STATUS USBD_STATUS_INVALID_PARAMETER = static_cast<USBD_STATUS>(0x80000300);
constexpr USBD_STATUS USBD_STATUS_INVALID_PIPE_HANDLE = static_cast<USBD_STATUS>(0x80000600);
constexpr USBD_STATUS USBD_STATUS_INSUFFICIENT_RESOURCES = static_cast<USBD_STATUS>(0xC0001000);
constexpr USBD_STATUS USBD_STATUS_DEVICE_GONE = static_cast<USBD_STATUS>(0xC0007000);

inline bool USBD_SUCCESS(USBD_STATUS status) { return status >= 0; }
inline bool USBD_ERROR(USBD_STATUS status) { return status < 0; }

// Handles the host controller hands out in a select-configuration URB.
typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

enum USBD_PIPE_TYPE : LONG {
  UsbdPipeTypeControl = 0,
  UsbdPipeTypeIsochronous = 1,
  UsbdPipeTypeBulk = 2,
  UsbdPipeTypeInterrupt = 3,
};

// The largest transfer a pipe takes unless the client asks otherwise.
constexpr ULONG USBD_DEFAULT_MAXIMUM_TRANSFER_SIZE = 0x00400000;

struct USBD_PIPE_INFORMATION {
  // Filled by the host controller at selection.
  USHORT MaximumPacketSize;
  UCHAR EndpointAddress;
  UCHAR Interval;
  USBD_PIPE_TYPE PipeType;
  USBD_PIPE_HANDLE PipeHandle;
  // Filled by the client before selection.
  ULONG MaximumTransferSize;
  ULONG PipeFlags;
};
typedef USBD_PIPE_INFORMATION* PUSBD_PIPE_INFORMATION;

// One interface of a select-configuration URB, followed in memory by its
// NumberOfPipes pipe records (Pipes has room for one; the builder sizes the
// rest). Length counts the record with all its pipes.
struct USBD_INTERFACE_INFORMATION {
  USHORT Length;
  UCHAR InterfaceNumber;
  UCHAR AlternateSetting;
  // Filled by the host controller at selection.
  UCHAR Class;
  UCHAR SubClass;
  UCHAR Protocol;
  UCHAR Reserved;
  USBD_INTERFACE_HANDLE InterfaceHandle;
  ULONG NumberOfPipes;
  USBD_PIPE_INFORMATION Pipes[1];
};
typedef USBD_INTERFACE_INFORMATION* PUSBD_INTERFACE_INFORMATION;

// Bytes of an interface record with `pipes` pipe records (at least one
// pipe's room, as the record declares).
constexpr ULONG UsbdInterfaceInformationSize(ULONG pipes) {
  return static_cast<ULONG>(offsetof(USBD_INTERFACE_INFORMATION, Pipes)) +
         (pipes == 0 ? 1 : pipes) * static_cast<ULONG>(sizeof(USBD_PIPE_INFORMATION));
}

struct _URB_HEADER {
  USHORT Length;    // bytes of the whole URB, as the client built it
  USHORT Function;  // URB_FUNCTION_*
  USBD_STATUS Status;
  PVOID UsbdDeviceHandle;  // the host controller's; clients leave it null
  ULONG UsbdFlags;
};

// Room the host controller may use while it holds the URB.
struct _URB_HCD_AREA {
  PVOID Reserved8[8];
};

struct _URB_SELECT_CONFIGURATION {
  _URB_HEADER Hdr;
  // Null deconfigures the device.
  PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
  USBD_CONFIGURATION_HANDLE ConfigurationHandle;  // filled at selection
  USBD_INTERFACE_INFORMATION Interface;           // first of the interfaces
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
  _URB_HEADER Hdr;
  USBD_PIPE_HANDLE PipeHandle;
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: buffer size; out: bytes transferred
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;  // used when TransferBuffer is null
  struct URB* UrbLink;     // must be null
  _URB_HCD_AREA hca;
};

struct _URB_CONTROL_DESCRIPTOR_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved0;
  ULONG TransferBufferLength;  // in: buffer size; out: bytes transferred
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct URB* UrbLink;
  _URB_HCD_AREA hca;
  USHORT Reserved1;
  UCHAR Index;
  UCHAR DescriptorType;
  USHORT LanguageId;
  USHORT Reserved2;
};

struct _URB_CONTROL_FEATURE_REQUEST {
  _URB_HEADER Hdr;
  PVOID Reserved;
  ULONG Reserved2;
  ULONG Reserved3;
  PVOID Reserved4;
  PMDL Reserved5;
  struct URB* UrbLink;
  _URB_HCD_AREA hca;
  USHORT Reserved0;
  USHORT FeatureSelector;
  USHORT Index;
  USHORT Reserved1;
};

struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
  _URB_HEADER Hdr;
  PVOID PipeHandle;  // unused: the request goes to the default pipe
  ULONG TransferFlags;
  ULONG TransferBufferLength;  // in: wLength; out: bytes transferred
  PVOID TransferBuffer;
  PMDL TransferBufferMDL;
  struct URB* UrbLink;
  _URB_HCD_AREA hca;
  // ORed into the bmRequestType the host controller derives (vendor, to the
  // device, direction from TransferFlags). Clients put the whole
  // bmRequestType here (0xC0 device-to-host, 0x40 host-to-device); a value
  // that disagrees with the direction or is not a vendor request to the
  // device is refused.
  UCHAR RequestTypeReservedBits;
  UCHAR Request;
  USHORT Value;
  USHORT Index;
  USHORT Reserved1;
};

struct URB {
  union {
    _URB_HEADER UrbHeader;
    _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
    _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
    _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
    _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
    _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
  };
};
typedef URB* PURB;

// Bytes of a select-configuration URB before its first interface record.
constexpr ULONG UsbdSelectConfigurationHeaderSize() {
  return static_cast<ULONG>(offsetof(_URB_SELECT_CONFIGURATION, Interface));
}

static_assert(sizeof(_URB_HEADER) == 24);
static_assert(sizeof(_URB_BULK_OR_INTERRUPT_TRANSFER) == 128);
static_assert(sizeof(USBD_PIPE_INFORMATION) == 24);
