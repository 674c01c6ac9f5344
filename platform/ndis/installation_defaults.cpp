/*
 * Builds the text of a fresh registry key from a list of defaults, and puts back single values
 * that an existing key has lost. Creation hands over the whole text at once; repair reads the key
 * once and then updates it keyword by keyword.
 */
#include "platform/ndis/installation_defaults.h"

#include "platform/kernel/debug.h"
#include "platform/ndis/registry_file.h"

namespace kd5510::ndis {

std::string InstallationDefaultsText(InstallationDefaults defaults) {
  std::string text = "[" + std::string(kParametersSection) + "]\n";
  for (const InstallationDefault& entry : defaults) {
    text += entry.Keyword;
    text += '=';
    text += entry.Value;
    text += '\n';
  }
  return text;
}

NDIS_STATUS EnsureRegistryKey(const std::string& path, InstallationDefaults defaults) {
  return CreateRegistryFileIfMissing(path, InstallationDefaultsText(defaults));
}

NDIS_STATUS RestoreMissingDefaults(const std::string& path, InstallationDefaults defaults) {
  std::string contents;
  NDIS_STATUS status = ReadRegistryFile(path, &contents);
  if (status != NDIS_STATUS_SUCCESS) return status;
  // A damaged key (emptied, cut short, overwritten) gets back what the
  // installation would have written; every value still there is kept.
  for (const InstallationDefault& entry : defaults) {
    std::string raw;
    // Searches the text read at the start; updates made by this loop go to the file and do not
    // show up in it.
    const bool present = FindRegistryValue(contents, entry.Keyword, &raw);
    if (present && !raw.empty()) continue;
    DbgPrintEx(DPFLTR_IHVNETWORK_ID, DPFLTR_WARNING_LEVEL,
               "NDIS: registry key %s: %s %s; set to its installation default %s\n", path.c_str(),
               entry.Keyword, present ? "is empty" : "is missing", entry.Value);
    status = UpdateRegistryValue(path, entry.Keyword, entry.Value);
    // The first failed write ends the repair, and defaults written before it stay in the file.
    if (status != NDIS_STATUS_SUCCESS) {
      DbgPrintEx(DPFLTR_IHVNETWORK_ID, DPFLTR_ERROR_LEVEL, "NDIS: registry key %s: cannot write %s\n",
                 path.c_str(), entry.Keyword);
      return status;
    }
  }
  return NDIS_STATUS_SUCCESS;
}

}  // namespace kd5510::ndis
