// What an adapter's installation writes into a new registry key, and how a
// key gets those values back; the values themselves are the driver's.
#pragma once

#include <span>
#include <string>

#include "platform/ndis/ndis_types.h"

namespace kd5510::ndis {

struct InstallationDefault {
  const char* Keyword;
  const char* Value;  // as the key file holds it
};

using InstallationDefaults = std::span<const InstallationDefault>;

// A key file holding [Parameters] with every default, in the given order.
std::string InstallationDefaultsText(InstallationDefaults defaults);

// Creates the key at `path` (and its directories) with the defaults when it
// does not exist; an existing key is left as it is.
NDIS_STATUS EnsureRegistryKey(const std::string& path, InstallationDefaults defaults);

// In an existing key, sets each default keyword that is missing or empty
// (a key emptied, cut short or overwritten) to its default, as a fresh
// installation would, and logs it naming the file and the keyword; every
// other line is kept. A key that cannot be read is logged and fails.
NDIS_STATUS RestoreMissingDefaults(const std::string& path, InstallationDefaults defaults);

}  // namespace kd5510::ndis
