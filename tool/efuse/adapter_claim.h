// One run at a time on one adapter, across processes: a burn or a flash run
// holds an exclusive lock on a file beside the adapter's control endpoint in
// the device directory (<device dir>/.KDUSBNETnn.lock) from its first request
// to its verdict. Two tools in two folders reach one adapter through one
// device directory, so the lock lives there rather than beside either
// tool's files; it is a lock on an open file, so a killed tool lets go of it
// at once, and the endpoint and its protocol stay as they are (a dump or a
// search never takes it).
#pragma once

#include <string>

namespace kd5510 {

enum class ClaimResult {
  Held,        // this object holds the adapter
  Busy,        // another run holds it
  Unavailable  // the lock file can be neither made nor opened
};

class AdapterClaim {
 public:
  AdapterClaim() = default;
  ~AdapterClaim();
  AdapterClaim(const AdapterClaim&) = delete;
  AdapterClaim& operator=(const AdapterClaim&) = delete;

  // Takes the adapter of `slot` at once, or says why not.
  ClaimResult Take(int slot);
  void Release();
  bool Held() const { return m_fd >= 0; }

 private:
  int m_fd = -1;
};

// The lock file of `slot`.
std::string AdapterClaimPath(int slot);

}  // namespace kd5510
