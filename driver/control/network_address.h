// The adapter's MAC addresses: the permanent one from the chip, and for a
// chip without one an address made up from the local date and time, kept
// as NetworkAddress in the registry so that it stays the same.
#pragma once

#include "driver/control/adapter_context.h"

// Length of the generated text in characters, without its terminator.
constexpr ULONG ADDRESS_TEXT_CHARS = 12;

// Reads REG_MAC_LOW and REG_MAC_HIGH into PermanentAddress. For a chip
// whose address is all zero it generates and stores an address text.
// STATUS_SUCCESS, or the failing register read's status.
NTSTATUS SettlePermanentAddress(PADAPTER_CONTEXT Adapter, NDIS_HANDLE WrapperConfigurationContext);

// "00" and month, day, hour, minute and second of the local time, each as
// two lower-case hexadecimal digits, in a zeroed pool buffer of 13 wide
// characters (free it with ExFreePoolWithTag and DRIVER_POOL_TAG). Null
// when no memory is left.
PWSTR GenerateAddressText();

// Writes Text (may be null) as the string value NetworkAddress, unless the
// registry already holds a valid unicast address. Before writing, the text
// is counted up as a 48-bit number (first octet kept 00) until it differs
// from the current address of every other adapter of the driver, and the
// adapter keeps that address as its claim. Frees Text.
VOID StoreAddressText(PADAPTER_CONTEXT Adapter, NDIS_HANDLE WrapperConfigurationContext, PWSTR Text);

// Sets the adapter's CurrentAddress where other adapters' address
// generation sees it consistently.
VOID PublishCurrentAddress(PADAPTER_CONTEXT Adapter, const UCHAR* Address);
