#include "driver/control/network_address.h"

#include "common/byte_order.h"
#include "common/chip_access.h"
#include "common/hex_digits.h"
#include "driver/control/driver_globals.h"
#include "driver/control/pool_tags.h"
#include "driver/control/usb_transfer.h"
#include "platform/ndis/configuration.h"
#include "platform/ndis/memory.h"

namespace {

// 12 digits and the terminator.
constexpr ULONG ADDRESS_TEXT_BUFFER_BYTES = (ADDRESS_TEXT_CHARS + 1) * sizeof(WCHAR);
// The 40 bits below the first octet, which counting up keeps at 00.
constexpr ULONGLONG ADDRESS_COUNT_MASK = 0xFFFFFFFFFFull;

NDIS_STRING NetworkAddressKeyword = NDIS_STRING_CONST("NetworkAddress");

WCHAR HexDigit(ULONG value) {
  return static_cast<WCHAR>(value < 10 ? u'0' + value : u'a' + (value - 10));
}

VOID FormatHexByte(PWSTR At, ULONG Value) {
  At[0] = HexDigit((Value >> 4) & 0xF);
  At[1] = HexDigit(Value & 0xF);
}

// The text's 12 digits as a 48-bit number; false when a character is not a
// lower-case hexadecimal digit (the text is always ours, so it is one).
bool TextToNumber(PCWSTR Text, ULONGLONG* Number) {
  ULONGLONG value = 0;
  for (ULONG i = 0; i < ADDRESS_TEXT_CHARS; ++i) {
    const WCHAR c = Text[i];
    if (c >= u'A' && c <= u'F') return false;
    const int digit = kd5510::HexDigitValue(c);
    if (digit < 0) return false;
    value = value << 4 | static_cast<ULONGLONG>(digit);
  }
  *Number = value;
  return true;
}

VOID NumberToText(ULONGLONG Number, PWSTR Text) {
  for (ULONG i = 0; i < ETHERNET_ADDRESS_LENGTH; ++i) {
    FormatHexByte(Text + 2 * i, static_cast<ULONG>(Number >> (8 * (ETHERNET_ADDRESS_LENGTH - 1 - i))));
  }
}

VOID NumberToAddress(ULONGLONG Number, PUCHAR Address) {
  for (ULONG i = 0; i < ETHERNET_ADDRESS_LENGTH; ++i) {
    Address[i] = static_cast<UCHAR>(Number >> (8 * (ETHERNET_ADDRESS_LENGTH - 1 - i)));
  }
}

VOID AcquireAdapterList() {
  KeWaitForSingleObject(&AdapterListMutex, Executive, KernelMode, FALSE, nullptr);
}

VOID ReleaseAdapterList() { KeReleaseMutex(&AdapterListMutex, FALSE); }

// Caller holds AdapterListMutex.
bool AddressInUse(PADAPTER_CONTEXT Self, const UCHAR* Address) {
  for (PLIST_ENTRY link = AdapterList.Flink; link != &AdapterList; link = link->Flink) {
    PADAPTER_CONTEXT other = CONTAINING_RECORD(link, ADAPTER_CONTEXT, AdapterListLink);
    if (other != Self && RtlEqualMemory(other->CurrentAddress, Address, ETHERNET_ADDRESS_LENGTH)) {
      return true;
    }
  }
  return false;
}

// Adapters that initialise within the same second generate the same text;
// two adapters with one MAC address break the network they share. Counts
// the text up until no other adapter of this driver uses it, and claims
// the result as this adapter's address, all under AdapterListMutex so
// that adapters initialising at once cannot pick the same one. Caller
// holds the mutex. The loop ends: each step passes an address in use, and
// there are only so many adapters.
VOID MakeTextUnique(PADAPTER_CONTEXT Adapter, PWSTR Text) {
  ULONGLONG number = 0;
  if (!TextToNumber(Text, &number)) return;
  UCHAR address[ETHERNET_ADDRESS_LENGTH];
  NumberToAddress(number, address);
  while (AddressInUse(Adapter, address)) {
    number = (number + 1) & ADDRESS_COUNT_MASK;
    NumberToAddress(number, address);
  }
  NumberToText(number, Text);
  RtlCopyMemory(Adapter->CurrentAddress, address, ETHERNET_ADDRESS_LENGTH);
}

bool HasValidNetworkAddress(NDIS_HANDLE Configuration) {
  NDIS_STATUS status;
  PVOID address = nullptr;
  UINT length = 0;
  NdisReadNetworkAddress(&status, &address, &length, Configuration);
  return status == NDIS_STATUS_SUCCESS && length == ETHERNET_ADDRESS_LENGTH &&
         (static_cast<const UCHAR*>(address)[0] & 0x01) == 0;
}

}  // namespace

PWSTR GenerateAddressText() {
  LARGE_INTEGER systemTime;
  LARGE_INTEGER localTime;
  TIME_FIELDS fields;
  KeQuerySystemTime(&systemTime);
  ExSystemTimeToLocalTime(&systemTime, &localTime);
  RtlTimeToTimeFields(&localTime, &fields);

  auto text = static_cast<PWSTR>(
      ExAllocatePoolWithTag(PagedPool, ADDRESS_TEXT_BUFFER_BYTES, DRIVER_POOL_TAG));
  if (text == nullptr) return nullptr;
  RtlZeroMemory(text, ADDRESS_TEXT_BUFFER_BYTES);

  // "00%02x%02x%02x%02x%02x": month, day, hour, minute, second.
  const ULONG parts[] = {0,
                         static_cast<ULONG>(fields.Month),
                         static_cast<ULONG>(fields.Day),
                         static_cast<ULONG>(fields.Hour),
                         static_cast<ULONG>(fields.Minute),
                         static_cast<ULONG>(fields.Second)};
  for (ULONG i = 0; i < ETHERNET_ADDRESS_LENGTH; ++i) FormatHexByte(text + 2 * i, parts[i]);
  return text;
}

VOID StoreAddressText(PADAPTER_CONTEXT Adapter, NDIS_HANDLE WrapperConfigurationContext,
                      PWSTR Text) {
  NDIS_STATUS status;
  NDIS_HANDLE configuration = nullptr;
  NdisOpenConfiguration(&status, &configuration, WrapperConfigurationContext);
  if (status != NDIS_STATUS_SUCCESS) {
    if (Text != nullptr) ExFreePoolWithTag(Text, DRIVER_POOL_TAG);
    return;
  }

  if (!HasValidNetworkAddress(configuration) && Text != nullptr) {
    AcquireAdapterList();
    MakeTextUnique(Adapter, Text);
    NDIS_CONFIGURATION_PARAMETER parameter;
    NdisZeroMemory(&parameter, sizeof(parameter));
    parameter.ParameterType = NdisParameterString;
    parameter.ParameterData.StringData.Length =
        static_cast<USHORT>(ADDRESS_TEXT_CHARS * sizeof(WCHAR));
    parameter.ParameterData.StringData.MaximumLength =
        static_cast<USHORT>(ADDRESS_TEXT_BUFFER_BYTES);
    parameter.ParameterData.StringData.Buffer = Text;
    // Without the value the adapter runs on an all-zero address; nothing
    // else depends on the outcome.
    NdisWriteConfiguration(&status, configuration, &NetworkAddressKeyword, &parameter);
    ReleaseAdapterList();
  }

  if (Text != nullptr) ExFreePoolWithTag(Text, DRIVER_POOL_TAG);
  NdisCloseConfiguration(configuration);
}

VOID PublishCurrentAddress(PADAPTER_CONTEXT Adapter, const UCHAR* Address) {
  AcquireAdapterList();
  RtlCopyMemory(Adapter->CurrentAddress, Address, ETHERNET_ADDRESS_LENGTH);
  ReleaseAdapterList();
}

NTSTATUS SettlePermanentAddress(PADAPTER_CONTEXT Adapter, NDIS_HANDLE WrapperConfigurationContext) {
  ULONG low = 0;
  ULONG high = 0;
  NTSTATUS status = ReadRegister32(Adapter, kd5510::REG_MAC_LOW, &low);
  if (!NT_SUCCESS(status)) return status;
  status = ReadRegister32(Adapter, kd5510::REG_MAC_HIGH, &high);
  if (!NT_SUCCESS(status)) return status;

  UCHAR chip[ETHERNET_ADDRESS_LENGTH];
  kd5510::StoreLe32(chip, low);
  kd5510::StoreLe16(chip + 4, static_cast<USHORT>(high));
  bool any = false;
  for (UCHAR byte : chip) any = any || byte != 0;

  RtlCopyMemory(Adapter->PermanentAddress, chip, ETHERNET_ADDRESS_LENGTH);
  if (!any) {
    // A chip without an address of its own: make one up and keep it in the
    // registry, where the reading of NetworkAddress finds it at once.
    StoreAddressText(Adapter, WrapperConfigurationContext, GenerateAddressText());
  }
  return STATUS_SUCCESS;
}
