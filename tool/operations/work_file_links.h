// Where the tool's files in the working directory lead when they are
// symbolic links. The settings file is followed wherever it leads (folders
// may share one counter through a link), and its lock and its replacement
// are made beside the file the link leads to. The log and the SPI image are
// used through a link only when it stays inside the working directory's
// tree: a link planted in a shared folder must not make the tool append to,
// or burn, a file the operator never named.
#pragma once

#include <filesystem>

namespace kd5510 {

// The file `name` (relative to the working directory) finally leads to,
// links followed; `name` itself when it is no link or leads nowhere.
std::filesystem::path FollowedPath(const std::filesystem::path& name);

// True when `name` is a symbolic link whose target lies outside the
// working directory's tree.
bool LinkLeavesWorkingTree(const std::filesystem::path& name);

}  // namespace kd5510
