/*
 * Holds an exclusive flock on a regular file and keeps a note in it for whoever is refused. Take
 * tries the lock without waiting and starts over when the path no longer leads to the file it
 * locked. path_ and fd_ are set only on success, so destroying a refused lock leaves the holder's
 * file alone.
 */
#include "host/host_lock.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kd5510::host {

namespace {

constexpr size_t kMaxNote = 4096;

// Returns at most kMaxNote bytes. A read error gives an empty note, just as an empty file does.
std::string ReadNote(int fd) {
  std::string note(kMaxNote, '\0');
  const ssize_t got = pread(fd, note.data(), note.size(), 0);
  note.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return note;
}

// The locked descriptor is still the file at `path`: a holder that ended
// removes the file, possibly after this process opened it.
bool StillThere(int fd, const std::string& path) {
  struct stat opened {};
  struct stat named {};
  if (fstat(fd, &opened) != 0 || stat(path.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

HostLock::Outcome HostLock::Take(const std::string& path, const std::string& note,
                                 std::string* heldNote, std::string* error) {
  for (;;) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
      *error = "cannot open " + path + ": " + std::strerror(errno);
      return Outcome::Failed;
    }
    // A FIFO or device in its place is not the host's to lock or remove.
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
      *error = path + " is not a regular file";
      close(fd);
      return Outcome::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      // Saved at once, because ReadNote and close can change errno.
      const int cause = errno;
      if (cause == EWOULDBLOCK) *heldNote = ReadNote(fd);
      close(fd);
      if (cause == EWOULDBLOCK) return Outcome::Held;
      *error = "cannot lock " + path + ": " + std::strerror(cause);
      return Outcome::Failed;
    }
    // If the old holder unlinked the file between the open and the flock, this lock is on a
    // nameless file, and another process could lock a new one at the same path.
    if (!StillThere(fd, path)) {
      close(fd);
      continue;
    }
    // Emptied first, so that a longer old note leaves no tail behind a shorter new one.
    if (ftruncate(fd, 0) != 0 ||
        pwrite(fd, note.data(), note.size(), 0) != static_cast<ssize_t>(note.size())) {
      *error = "cannot write " + path + ": " + std::strerror(errno);
      unlink(path.c_str());
      close(fd);
      return Outcome::Failed;
    }
    path_ = path;
    fd_ = fd;
    return Outcome::Taken;
  }
}

HostLock::~HostLock() {
  if (fd_ < 0) return;
  // Unlinked while still locked: after the close another process could own the file, and the
  // unlink would remove its lock.
  unlink(path_.c_str());
  close(fd_);
}

}  // namespace kd5510::host
