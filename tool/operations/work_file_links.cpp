/*
 * Resolves symbolic links, either to follow them or to judge whether they stay in the working
 * directory's tree. Both functions test the name itself first, so a plain or absent file is not
 * treated as a link.
 */
#include "tool/operations/work_file_links.h"

#include <algorithm>
#include <system_error>

namespace kd5510 {

namespace fs = std::filesystem;

fs::path FollowedPath(const fs::path& name) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(name, error))) return name;
  fs::path target = fs::canonical(name, error);
  return error ? name : target;
}

bool LinkLeavesWorkingTree(const fs::path& name) {
  std::error_code error;
  if (!fs::is_symlink(fs::symlink_status(name, error))) return false;
  const fs::path tree = fs::canonical(fs::current_path(error), error);
  if (error) return true;
  // A link that leads nowhere yet would make its file wherever it points.
  const fs::path target = fs::weakly_canonical(fs::absolute(name, error).parent_path() /
                                                   fs::read_symlink(name, error),
                                               error);
  // A target that cannot be resolved counts as leaving the tree.
  if (error) return true;
  auto [treeEnd, targetAt] = std::mismatch(tree.begin(), tree.end(), target.begin(), target.end());
  // Inside means every component of the tree matched and at least one follows: for /a/b, /a/b/c is
  // inside, while /a/bc and /a/b itself are not.
  return treeEnd != tree.end() || targetAt == target.end();
}

}  // namespace kd5510
