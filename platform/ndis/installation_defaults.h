// The values the adapter's installation writes into a new registry key.
#pragma once

#include <string>

#include "platform/ndis/ndis_types.h"

namespace kd5510::ndis {

struct InstallationDefault {
  const char* Keyword;
  const char* Value;  // as the key file holds it
};

// The table, in the order the key lists them.
const InstallationDefault* InstallationDefaults(SIZE_T* count);

// A key file holding [Parameters] with every default.
std::string InstallationDefaultsText();

// Creates the key at `path` (and its directories) with the defaults when it
// does not exist; an existing key is left as it is.
NDIS_STATUS EnsureRegistryKey(const std::string& path);

// In an existing key, sets each default keyword that is missing or empty
// (a key emptied, cut short or overwritten) to its default, as a fresh
// installation would, and logs it naming the file and the keyword; every
// other line is kept. A key that cannot be read is logged and fails.
NDIS_STATUS RestoreMissingDefaults(const std::string& path);

}  // namespace kd5510::ndis
