/*
 * Small helpers over streams and directory iteration; reading and writing use binary mode, so the
 * bytes pass unchanged.
 */
#include "tests/support/process/files.h"

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kd5510::testing {

std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

size_t EntryCount(const std::filesystem::path& directory) {
  size_t count = 0;
  // The iterator leaves out "." and "..", so an empty directory counts 0.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(directory)) ++count;
  return count;
}

bool PathExists(const std::filesystem::path& path) {
  // lstat looks at the link itself where stat would follow it, so a dangling link is found.
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace kd5510::testing
