/*
 * Makes a uniquely named directory, optionally enters it, and undoes both in reverse order. The
 * working directory belongs to the whole process, so threads running meanwhile see the change too.
 */
#include "tests/support/process/temp_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace kd5510::testing {

TempDir::TempDir(WorkingDirectory working) {
  std::string pattern = (std::filesystem::temp_directory_path() / "kd5510-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X characters, so pattern holds the real path
  // afterwards.
  if (mkdtemp(pattern.data()) == nullptr) {
    ADD_FAILURE() << "cannot make a temporary directory: " << std::strerror(errno);
    return;
  }
  path_ = pattern;
  if (working == WorkingDirectory::kUnchanged) return;
  std::error_code error;
  previous_ = std::filesystem::current_path(error);
  if (error) {
    ADD_FAILURE() << "cannot read the working directory: " << error.message();
    previous_.clear();
    return;
  }
  std::filesystem::current_path(path_, error);
  if (error) {
    ADD_FAILURE() << "cannot enter " << path_ << ": " << error.message();
    // Cleared because the directory was never entered, so the destructor has nowhere to return to.
    previous_.clear();
  }
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Leaves before removing, so the process does not stand in a deleted directory.
  if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

}  // namespace kd5510::testing
