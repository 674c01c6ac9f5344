/*
 * Makes a uniquely named directory on construction and deletes the tree on destruction; an empty
 * path_ marks a failed creation, after which Sub and the destructor do nothing.
 */
#include "bench/temp_tree.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include <sys/stat.h>

namespace kd5510::bench {

TempTree::TempTree() {
  std::string pattern = (std::filesystem::temp_directory_path() / "kd5510-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempTree::~TempTree() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string TempTree::Sub(const std::string& name) const {
  if (path_.empty()) return {};
  const std::string sub = path_ + "/" + name;
  // mkdir fails on a name that exists, so asking twice for one name gives an empty string the
  // second time.
  if (mkdir(sub.c_str(), 0700) != 0) return {};
  return sub;
}

}  // namespace kd5510::bench
