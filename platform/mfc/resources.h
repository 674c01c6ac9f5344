// The program's resources by number: dialog templates, bitmaps and icons.
// Templates are data the dialog's author registers once; pictures are files
// (or bytes) registered by id and read when they are loaded, so a missing or
// broken file shows up as a failed load, never at start-up.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/mfc/dialog_template.h"
#include "platform/mfc/win_types.h"

namespace kd5510::mfc {

enum class ResourceKind { Bitmap, Icon };

class ResourceRegistry {
 public:
  static ResourceRegistry& Instance();

  void AddDialog(UINT id, DialogTemplate tmpl);
  void AddFile(ResourceKind kind, UINT id, std::string path);
  void AddBytes(ResourceKind kind, UINT id, std::vector<std::uint8_t> bytes);
  void RemoveDialog(UINT id);
  void Remove(ResourceKind kind, UINT id);

  std::optional<DialogTemplate> FindDialog(UINT id) const;
  // The resource's bytes; nullopt with a reason when it is not registered or
  // its file cannot be read.
  std::optional<std::vector<std::uint8_t>> Load(ResourceKind kind, UINT id,
                                                std::string* why) const;

 private:
  using Source = std::variant<std::string, std::vector<std::uint8_t>>;  // path or bytes
  mutable std::mutex mutex_;
  std::map<UINT, DialogTemplate> dialogs_;
  std::map<std::pair<ResourceKind, UINT>, Source> pictures_;
};

// Registers at static initialisation, for resources written into the program.
struct DialogResource {
  DialogResource(UINT id, DialogTemplate tmpl) {
    ResourceRegistry::Instance().AddDialog(id, std::move(tmpl));
  }
};

}  // namespace kd5510::mfc
