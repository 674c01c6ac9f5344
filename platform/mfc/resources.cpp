/*
 * Keeps one process-wide table of dialog templates and one of pictures, both guarded by a mutex.
 * Lookups hand out copies, so a caller's data survives a later removal or replacement. Picture
 * files are opened anew at each load.
 */
#include "platform/mfc/resources.h"

#include <fstream>
#include <iterator>

namespace kd5510::mfc {

ResourceRegistry& ResourceRegistry::Instance() {
  // Built on first use, so DialogResource objects can register during static initialisation
  // whatever order their files are initialised in.
  static ResourceRegistry registry;
  return registry;
}

void ResourceRegistry::AddDialog(UINT id, DialogTemplate tmpl) {
  std::lock_guard lock(mutex_);
  // Registering an id again replaces the earlier template.
  dialogs_[id] = std::move(tmpl);
}

void ResourceRegistry::AddFile(ResourceKind kind, UINT id, std::string path) {
  std::lock_guard lock(mutex_);
  // The key includes the kind, so a bitmap and an icon may share a number.
  pictures_[{kind, id}] = Source(std::move(path));
}

void ResourceRegistry::AddBytes(ResourceKind kind, UINT id, std::vector<std::uint8_t> bytes) {
  std::lock_guard lock(mutex_);
  pictures_[{kind, id}] = Source(std::move(bytes));
}

void ResourceRegistry::RemoveDialog(UINT id) {
  std::lock_guard lock(mutex_);
  dialogs_.erase(id);
}

void ResourceRegistry::Remove(ResourceKind kind, UINT id) {
  std::lock_guard lock(mutex_);
  pictures_.erase({kind, id});
}

std::optional<DialogTemplate> ResourceRegistry::FindDialog(UINT id) const {
  std::lock_guard lock(mutex_);
  auto it = dialogs_.find(id);
  if (it == dialogs_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::vector<std::uint8_t>> ResourceRegistry::Load(ResourceKind kind, UINT id,
                                                                std::string* why) const {
  // Copied out so that the slow file read happens without the mutex.
  Source source;
  {
    std::lock_guard lock(mutex_);
    auto it = pictures_.find({kind, id});
    if (it == pictures_.end()) {
      if (why) *why = "resource " + std::to_string(id) + " is not registered";
      return std::nullopt;
    }
    source = it->second;
  }
  if (auto* bytes = std::get_if<std::vector<std::uint8_t>>(&source)) return *bytes;
  const std::string& path = std::get<std::string>(source);
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (why) *why = "resource " + std::to_string(id) + ": cannot open " + path;
    return std::nullopt;
  }
  // The extra parentheses keep this from being parsed as a function declaration. An empty file
  // gives an empty vector, not a failure.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (why) *why = "resource " + std::to_string(id) + ": cannot read " + path;
    return std::nullopt;
  }
  return bytes;
}

}  // namespace kd5510::mfc
