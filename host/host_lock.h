// A lock file that one host at a time holds (flock), for the host's life.
// The holder writes a note into it that a refused host can name; the file
// goes when its holder ends.
#pragma once

#include <string>

namespace kd5510::host {

class HostLock {
 public:
  enum class Outcome { Taken, Held, Failed };

  HostLock() = default;
  // Removes the file and lets go.
  ~HostLock();
  HostLock(const HostLock&) = delete;
  HostLock& operator=(const HostLock&) = delete;

  // Takes the lock at `path` and writes `note` into the file. Held: another
  // process has it, `heldNote` gets what it wrote (empty when nothing yet).
  // Failed: `error` says why the file cannot be used.
  Outcome Take(const std::string& path, const std::string& note, std::string* heldNote,
               std::string* error);

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace kd5510::host
