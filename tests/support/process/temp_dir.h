// A fresh directory of mode 0700 for one test, removed with everything in
// it when the test ends, also when it fails. On request it is the working
// directory while it lives, for code that reads and writes files there.
#pragma once

#include <filesystem>
#include <string>

namespace kd5510::testing {

enum class WorkingDirectory { kUnchanged, kInside };

class TempDir {
 public:
  explicit TempDir(WorkingDirectory working = WorkingDirectory::kUnchanged);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // Empty when the directory could not be made (the test has failed then).
  const std::filesystem::path& Path() const { return path_; }
  std::filesystem::path File(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
  std::filesystem::path previous_;  // the working directory to go back to, if left
};

}  // namespace kd5510::testing
