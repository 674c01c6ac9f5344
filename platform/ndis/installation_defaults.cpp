#include "platform/ndis/installation_defaults.h"

#include <iterator>

#include "platform/kernel/debug.h"
#include "platform/ndis/registry_file.h"

namespace kd5510::ndis {

namespace {

// What a shipping installation of the adapter writes, as string values the
// way an installation's parameter pages store them:
// - the five checksum offloads "3": transmit and receive offered, so the
//   stack can hand checksum work to the chip; it still chooses per protocol;
// - ConnectionType "0": auto-negotiation of every 10/100 mode, the only
//   setting that links with any partner out of the box;
// - FlowControl "3": receive and transmit pause, matching the pause bits the
//   chip always advertises;
// - WakeOnMagicPacket "1": the wake feature the chip offers, armed;
// - WolLinkSpeed "0": link at 10 Mbit/s only while asleep, which saves
//   power and is enough to receive a magic packet.
// VLAN_ID and NetworkAddress are left out: both are optional, and their
// absence means no VLAN and the chip's own (or a generated) address.
constexpr InstallationDefault kDefaults[] = {
    {"TCPChecksumOffloadIPv4", "3"},
    {"UDPChecksumOffloadIPv4", "3"},
    {"TCPChecksumOffloadIPv6", "3"},
    {"UDPChecksumOffloadIPv6", "3"},
    {"IPChecksumOffloadIPv4", "3"},
    {"ConnectionType", "0"},
    {"FlowControl", "3"},
    {"WakeOnMagicPacket", "1"},
    {"WolLinkSpeed", "0"},
};

}  // namespace

const InstallationDefault* InstallationDefaults(SIZE_T* count) {
  *count = std::size(kDefaults);
  return kDefaults;
}

std::string InstallationDefaultsText() {
  std::string text = "[" + std::string(kParametersSection) + "]\n";
  for (const InstallationDefault& entry : kDefaults) {
    text += entry.Keyword;
    text += '=';
    text += entry.Value;
    text += '\n';
  }
  return text;
}

NDIS_STATUS EnsureRegistryKey(const std::string& path) {
  return CreateRegistryFileIfMissing(path, InstallationDefaultsText());
}

NDIS_STATUS RestoreMissingDefaults(const std::string& path) {
  std::string contents;
  NDIS_STATUS status = ReadRegistryFile(path, &contents);
  if (status != NDIS_STATUS_SUCCESS) return status;
  // A damaged key (emptied, cut short, overwritten) gets back what the
  // installation would have written; every value still there is kept.
  for (const InstallationDefault& entry : kDefaults) {
    std::string raw;
    const bool present = FindRegistryValue(contents, entry.Keyword, &raw);
    if (present && !raw.empty()) continue;
    DbgPrintEx(DPFLTR_IHVNETWORK_ID, DPFLTR_WARNING_LEVEL,
               "NDIS: registry key %s: %s %s; set to its installation default %s\n", path.c_str(),
               entry.Keyword, present ? "is empty" : "is missing", entry.Value);
    status = UpdateRegistryValue(path, entry.Keyword, entry.Value);
    if (status != NDIS_STATUS_SUCCESS) {
      DbgPrintEx(DPFLTR_IHVNETWORK_ID, DPFLTR_ERROR_LEVEL, "NDIS: registry key %s: cannot write %s\n",
                 path.c_str(), entry.Keyword);
      return status;
    }
  }
  return NDIS_STATUS_SUCCESS;
}

}  // namespace kd5510::ndis
