// Whole files read and written as bytes, and what a directory holds.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace kd5510::testing {

// The file's bytes; empty when it cannot be read.
std::string ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const std::string& bytes);
size_t EntryCount(const std::filesystem::path& directory);
// Anything at `path`, a dangling link or a socket too.
bool PathExists(const std::filesystem::path& path);

}  // namespace kd5510::testing
