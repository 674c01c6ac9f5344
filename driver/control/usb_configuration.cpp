#include "driver/control/usb_configuration.h"

#include "driver/control/pool_tags.h"
#include "driver/control/usb_transfer.h"
#include "platform/usb/usb.h"

namespace {

// Pipes looked at after the selection; a fourth and later are ignored.
constexpr ULONG MAX_EXAMINED_PIPES = 3;

NTSTATUS ArmRemoteWakeup(PADAPTER_CONTEXT Adapter) {
  URB urb;
  RtlZeroMemory(&urb, sizeof(urb));
  _URB_CONTROL_FEATURE_REQUEST& request = urb.UrbControlFeatureRequest;
  request.Hdr.Length = static_cast<USHORT>(sizeof(_URB_CONTROL_FEATURE_REQUEST));
  request.Hdr.Function = URB_FUNCTION_SET_FEATURE_TO_DEVICE;
  request.FeatureSelector = USB_FEATURE_REMOTE_WAKEUP;
  request.Index = 0;
  return SubmitUrbSync(Adapter, &urb);
}

NTSTATUS ReadDescriptor(PADAPTER_CONTEXT Adapter, UCHAR Type, PVOID Buffer, ULONG Length) {
  URB urb;
  RtlZeroMemory(&urb, sizeof(urb));
  _URB_CONTROL_DESCRIPTOR_REQUEST& request = urb.UrbControlDescriptorRequest;
  request.Hdr.Length = static_cast<USHORT>(sizeof(_URB_CONTROL_DESCRIPTOR_REQUEST));
  request.Hdr.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;
  request.TransferBuffer = Buffer;
  request.TransferBufferLength = Length;
  request.DescriptorType = Type;
  request.Index = 0;
  request.LanguageId = 0;
  return SubmitUrbSync(Adapter, &urb);
}

USHORT TotalLengthOf(const UCHAR* Configuration) {
  return static_cast<USHORT>(Configuration[2] | Configuration[3] << 8);
}

// Reads the whole configuration descriptor into a new pool buffer of
// wTotalLength bytes. A total below the descriptor's own 9 bytes, or a
// second answer whose total differs from the first, is refused: the parser
// goes by the total in the buffer and must not be led past its end.
NTSTATUS ReadConfiguration(PADAPTER_CONTEXT Adapter, PUSB_CONFIGURATION_DESCRIPTOR* Configuration) {
  UCHAR header[sizeof(USB_CONFIGURATION_DESCRIPTOR)];
  NTSTATUS status = ReadDescriptor(Adapter, USB_CONFIGURATION_DESCRIPTOR_TYPE, header, sizeof(header));
  if (!NT_SUCCESS(status)) return status;

  const USHORT total = TotalLengthOf(header);
  if (total < sizeof(USB_CONFIGURATION_DESCRIPTOR)) return STATUS_UNSUCCESSFUL;

  auto* buffer = static_cast<PUCHAR>(ExAllocatePoolWithTag(NonPagedPool, total, DRIVER_POOL_TAG));
  if (buffer == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  status = ReadDescriptor(Adapter, USB_CONFIGURATION_DESCRIPTOR_TYPE, buffer, total);
  if (NT_SUCCESS(status) && TotalLengthOf(buffer) != total) status = STATUS_UNSUCCESSFUL;
  if (!NT_SUCCESS(status)) {
    ExFreePoolWithTag(buffer, DRIVER_POOL_TAG);
    return status;
  }
  *Configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(buffer);
  return STATUS_SUCCESS;
}

// A later pipe of the same kind replaces an earlier one; a missing kind
// stays null.
VOID RecordPipes(PADAPTER_CONTEXT Adapter, const USBD_INTERFACE_INFORMATION* Interface) {
  const ULONG examined =
      Interface->NumberOfPipes < MAX_EXAMINED_PIPES ? Interface->NumberOfPipes : MAX_EXAMINED_PIPES;
  for (ULONG i = 0; i < examined; ++i) {
    const USBD_PIPE_INFORMATION& pipe = Interface->Pipes[i];
    if (pipe.PipeType == UsbdPipeTypeInterrupt) {
      Adapter->InterruptPipe = pipe.PipeHandle;
    } else if (pipe.PipeType == UsbdPipeTypeBulk) {
      if (USB_ENDPOINT_DIRECTION_IN(pipe.EndpointAddress)) {
        Adapter->BulkInPipe = pipe.PipeHandle;
      } else {
        Adapter->BulkOutPipe = pipe.PipeHandle;
      }
    }
  }
}

// Selects the configuration with its first interface and records the pipes.
NTSTATUS SelectFirstInterface(PADAPTER_CONTEXT Adapter,
                              PUSB_CONFIGURATION_DESCRIPTOR Configuration) {
  PUSB_INTERFACE_DESCRIPTOR interface =
      USBD_ParseConfigurationDescriptorEx(Configuration, Configuration, -1, -1, -1, -1, -1);
  // A configuration without an interface has nothing to select.
  if (interface == nullptr) return STATUS_UNSUCCESSFUL;

  USBD_INTERFACE_LIST_ENTRY list[2] = {{interface, nullptr}, {nullptr, nullptr}};
  PURB urb = USBD_CreateConfigurationRequestEx(Configuration, list);
  if (urb == nullptr) return STATUS_INSUFFICIENT_RESOURCES;

  NTSTATUS status = SubmitUrbSync(Adapter, urb);
  if (NT_SUCCESS(status)) {
    const USBD_INTERFACE_INFORMATION* selected = list[0].Interface;
    if (selected->NumberOfPipes == 0 || selected->NumberOfPipes != interface->bNumEndpoints) {
      status = STATUS_UNSUCCESSFUL;
    } else {
      RecordPipes(Adapter, selected);
    }
  }
  ExFreePool(urb);
  return status;
}

}  // namespace

NTSTATUS ConfigureUsbDevice(PADAPTER_CONTEXT Adapter) {
  NTSTATUS status = ArmRemoteWakeup(Adapter);
  if (!NT_SUCCESS(status)) return status;

  // Read as a device must be read before it is configured; nothing in it is
  // acted on.
  USB_DEVICE_DESCRIPTOR device;
  status = ReadDescriptor(Adapter, USB_DEVICE_DESCRIPTOR_TYPE, &device, sizeof(device));
  if (!NT_SUCCESS(status)) return status;

  PUSB_CONFIGURATION_DESCRIPTOR configuration = nullptr;
  status = ReadConfiguration(Adapter, &configuration);
  if (!NT_SUCCESS(status)) return status;
  status = SelectFirstInterface(Adapter, configuration);
  ExFreePoolWithTag(configuration, DRIVER_POOL_TAG);
  return status;
}
