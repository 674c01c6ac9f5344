/*
 * Keeps a memory image in a file through one descriptor that stays open from Open to Close. Open
 * loads a file of the right size or creates one from the initial image, and stores the descriptor
 * only once everything has succeeded, so a failed Open leaves the object closed. WriteAt sends
 * later changes through that descriptor and reports success without writing while no file is open.
 */
#include "sim/persistence.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace kd5510::sim {

namespace {

std::string Describe(const std::filesystem::path& path, const char* what, int err) {
  return path.string() + ": " + what + ": " + std::strerror(err);
}

// pwrite may store fewer bytes than asked, so the loop moves on by what was written. On false,
// errno still holds the cause for the caller's message.
bool WriteAll(int fd, size_t offset, const uint8_t* data, size_t length) {
  while (length > 0) {
    const ssize_t n = pwrite(fd, data, length, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    offset += static_cast<size_t>(n);
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, uint8_t* data, size_t length) {
  size_t offset = 0;
  while (offset < length) {
    const ssize_t n = pread(fd, data + offset, length - offset, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // End of file does not set errno, so a value is set here for the caller's message.
    if (n == 0) {
      errno = EIO;  // shorter than its size said
      return false;
    }
    offset += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

StatePaths ChipStatePaths(const std::filesystem::path& dir, unsigned index) {
  char name[32];
  // Two digits are a minimum: index 3 gives chip03, index 100 gives chip100.
  std::snprintf(name, sizeof name, "chip%02u", index);
  return {dir / (std::string(name) + ".efuse"), dir / (std::string(name) + ".flash")};
}

StateFile::~StateFile() { Close(); }

void StateFile::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

bool StateFile::Open(const std::filesystem::path& path, const uint8_t* initial, size_t size,
                     std::vector<uint8_t>* loaded, std::string* error) {
  Close();
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      *error = Describe(path, "cannot stat", errno);
      close(fd);
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = path.string() + ": not a regular file";
      close(fd);
      return false;
    }
    if (static_cast<uint64_t>(st.st_size) != size) {
      *error = path.string() + ": expected a file of " + std::to_string(size) + " bytes, found " +
               std::to_string(st.st_size);
      close(fd);
      return false;
    }
    std::vector<uint8_t> bytes(size);
    if (!ReadAll(fd, bytes.data(), size)) {
      *error = Describe(path, "cannot read", errno);
      close(fd);
      return false;
    }
    *loaded = std::move(bytes);
  } else {
    // Only a missing file leads to creation; a file that exists but cannot be opened is reported
    // and left alone.
    if (errno != ENOENT) {
      *error = Describe(path, "cannot open", errno);
      return false;
    }
    std::error_code ec;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) {
      *error = path.parent_path().string() + ": cannot create: " + ec.message();
      return false;
    }
    // O_EXCL makes this fail if the file has appeared since the first open, so its content is not
    // overwritten.
    fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
      *error = Describe(path, "cannot create", errno);
      return false;
    }
    if (!WriteAll(fd, 0, initial, size)) {
      *error = Describe(path, "cannot write", errno);
      close(fd);
      // A partly written file has the wrong size and would make the next Open refuse it. The
      // message is built before close and unlink, which may change errno.
      unlink(path.c_str());
      return false;
    }
    loaded->assign(initial, initial + size);
  }
  fd_ = fd;
  path_ = path;
  return true;
}

bool StateFile::WriteAt(size_t offset, const uint8_t* data, size_t length, std::string* error) {
  if (fd_ < 0) return true;
  if (WriteAll(fd_, offset, data, length)) return true;
  *error = Describe(path_, "cannot write", errno);
  return false;
}

}  // namespace kd5510::sim
