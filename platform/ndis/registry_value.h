// The values of an adapter's registry key as the key file holds them, and
// the readings NDIS makes of them.
#pragma once

#include <string>
#include <string_view>

#include "platform/ndis/ndis_types.h"

namespace kd5510::ndis {

// A value written "dword:" and 1 to 8 hexadecimal digits ("dword:0000000A")
// is a number; anything else is a string, taken as it stands.
struct RegistryValue {
  bool Numeric = false;
  ULONG Number = 0;
  std::string Text;
};
RegistryValue ParseRegistryValue(std::string_view raw);

// A string read as a number: only digits of the base, at least one, and a
// value that fits 32 bits. No sign, prefix or blanks, so that a mistyped
// value is refused instead of read as something else.
bool ParseDecimal(std::string_view text, ULONG* value);
bool ParseHex(std::string_view text, ULONG* value);

// A network address: hexadecimal digit pairs, either run together
// ("02AABBCCDDEE") or with one separator between every two pairs, '-' or
// ':' and the same one throughout ("02-AA-BB-CC-DD-EE", "02:aa:bb:cc:dd:ee").
// Either case. Any whole number of bytes up to kMaxNetworkAddressBytes is
// parsed; which length the driver accepts is its own affair (Ethernet: 6).
constexpr UINT kMaxNetworkAddressBytes = 16;
bool ParseNetworkAddress(std::string_view text, UCHAR (&bytes)[kMaxNetworkAddressBytes],
                         UINT* length);

}  // namespace kd5510::ndis
