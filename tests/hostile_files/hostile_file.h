// The kinds of hostile file the table puts where a program expects one of
// its files, and a fingerprint that tells whether the program changed it.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/support/process/files.h"

namespace hostile_files {

enum class Kind { Directory, Fifo, SymlinkLoop, BinaryJunk, LongLine, Unreadable, ReadOnly };

inline const char* KindName(Kind kind) {
  switch (kind) {
    case Kind::Directory: return "a directory";
    case Kind::Fifo: return "a FIFO";
    case Kind::SymlinkLoop: return "a symlink loop";
    case Kind::BinaryJunk: return "binary junk";
    case Kind::LongLine: return "a 5 MB line";
    case Kind::Unreadable: return "unreadable";
    case Kind::ReadOnly: return "read-only";
  }
  return "?";
}

constexpr Kind kKinds[] = {Kind::Directory,  Kind::Fifo,       Kind::SymlinkLoop, Kind::BinaryJunk,
                           Kind::LongLine,   Kind::Unreadable, Kind::ReadOnly};

// Bytes no text parser expects: NULs, high bytes, lone CRs, no line end.
inline std::string Junk(size_t size) {
  std::string bytes(size, '\0');
  uint32_t x = 0x12345678;
  for (char& c : bytes) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  return bytes;
}

// Puts `kind` at `path`, owned by `owner`; `valid` is what a sound file
// holds there (used for the unreadable and read-only kinds).
inline bool MakeHostile(Kind kind, const std::filesystem::path& path, const std::string& valid,
                        uid_t owner) {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
  switch (kind) {
    case Kind::Directory:
      if (mkdir(path.c_str(), 0700) != 0) return false;
      break;
    case Kind::Fifo:
      if (mkfifo(path.c_str(), 0600) != 0) return false;
      break;
    case Kind::SymlinkLoop:
      // Leads to itself: the name ends in a loop.
      return symlink(path.filename().c_str(), path.c_str()) == 0;
    case Kind::BinaryJunk:
      kd5510::testing::WriteBytes(path, Junk(4096));
      break;
    case Kind::LongLine:
      kd5510::testing::WriteBytes(path, std::string(5 * 1024 * 1024, 'a'));
      break;
    case Kind::Unreadable:
      kd5510::testing::WriteBytes(path, valid);
      if (chmod(path.c_str(), 0) != 0) return false;
      break;
    case Kind::ReadOnly:
      kd5510::testing::WriteBytes(path, valid);
      if (chmod(path.c_str(), 0444) != 0) return false;
      break;
  }
  return lchown(path.c_str(), owner, owner) == 0;
}

// Kind, mode and bytes (for a regular file) of what is at `path`.
inline std::string Fingerprint(const std::filesystem::path& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return "missing";
  std::string print = std::to_string(info.st_mode) + ":" + std::to_string(info.st_size);
  if (S_ISREG(info.st_mode)) {
    // Read as root or as the owner: mode 0 keeps out everybody else.
    const mode_t mode = info.st_mode & 07777;
    chmod(path.c_str(), 0600);
    print += ":" + std::to_string(std::hash<std::string>{}(kd5510::testing::ReadBytes(path)));
    chmod(path.c_str(), mode);
  }
  return print;
}

}  // namespace hostile_files
