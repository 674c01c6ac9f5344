// Any bytes as a configuration descriptor, as a device could return it:
// the interface search with criteria the input picks, then the
// select-configuration request built for the interfaces found (and,
// sometimes, one that lies outside the descriptor). The descriptor sits
// in a heap block of exactly wTotalLength bytes, so the sanitizers catch
// any read past it; the checks catch interfaces reported outside it and
// requests whose records do not fit their own length.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "platform/kernel/kernel.h"
#include "platform/usb/usbd_config.h"

namespace {

using kd5510::fuzz::FuzzInput;
using kd5510::fuzz::Require;

LONG Criterion(FuzzInput& in) {
  const uint8_t pick = in.Byte();
  return (pick & 0x80) != 0 ? -1 : pick & 0x07;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzInput in(data, size);
  const bool foreignEntry = in.Byte() == 0xFF;
  std::vector<uint8_t> criteriaBytes = in.Bytes(16);
  criteriaBytes.resize(16, 0xFF);
  std::vector<uint8_t> bytes = in.Rest();
  if (bytes.size() < 4) return 0;
  // The caller's buffer holds wTotalLength bytes: cut or zero-fill to it.
  const size_t total = static_cast<size_t>(bytes[2] | bytes[3] << 8);
  bytes.resize(total < 4 ? 4 : total, 0);
  auto* configuration = reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR>(bytes.data());
  const uint8_t* base = bytes.data();

  std::vector<USBD_INTERFACE_LIST_ENTRY> list;
  FuzzInput criteria(criteriaBytes.data(), criteriaBytes.size());
  PVOID start = bytes.data();
  for (int search = 0; search < 8; ++search) {
    PUSB_INTERFACE_DESCRIPTOR found = USBD_ParseConfigurationDescriptorEx(
        configuration, start, Criterion(criteria), Criterion(criteria), -1, -1, -1);
    if (found == nullptr) break;
    const auto* at = reinterpret_cast<const uint8_t*>(found);
    Require(at >= base && at + sizeof(USB_INTERFACE_DESCRIPTOR) <= base + bytes.size(),
            "interface outside the configuration");
    Require(at >= static_cast<const uint8_t*>(start), "interface before the start position");
    Require(found->bDescriptorType == USB_INTERFACE_DESCRIPTOR_TYPE, "not an interface descriptor");
    if (list.size() < 4) list.push_back({found, nullptr});
    start = const_cast<uint8_t*>(at + found->bLength);
    if (static_cast<const uint8_t*>(start) >= base + bytes.size()) break;
  }

  USB_INTERFACE_DESCRIPTOR elsewhere{sizeof(USB_INTERFACE_DESCRIPTOR), USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 2, 0xFF, 0, 0, 0};
  if (foreignEntry) list.push_back({&elsewhere, nullptr});
  list.push_back({nullptr, nullptr});

  PURB urb = USBD_CreateConfigurationRequestEx(configuration, list.data());
  if (foreignEntry) Require(urb == nullptr, "request built for an interface outside the configuration");
  if (urb == nullptr) return 0;
  Require(list.size() > 1, "request built for no interface");
  const auto* begin = reinterpret_cast<const uint8_t*>(urb);
  const uint8_t* end = begin + urb->UrbHeader.Length;
  Require(urb->UrbHeader.Function == URB_FUNCTION_SELECT_CONFIGURATION, "not a select-configuration");
  for (size_t i = 0; i + 1 < list.size(); ++i) {
    const PUSBD_INTERFACE_INFORMATION info = list[i].Interface;
    const auto* at = reinterpret_cast<const uint8_t*>(info);
    Require(info != nullptr && at > begin && at + info->Length <= end, "interface record outside the request");
    Require(info->NumberOfPipes == list[i].InterfaceDescriptor->bNumEndpoints, "pipe count");
    Require(info->Length == UsbdInterfaceInformationSize(info->NumberOfPipes), "record length");
    std::memset(info->Pipes, 0, info->NumberOfPipes * sizeof(USBD_PIPE_INFORMATION));
  }
  ExFreePool(urb);
  return 0;
}
