// The verifier: always on. It keeps a ledger of what the driver holds (pool
// per tag, IRPs, system threads, handles, device objects), checks the rules
// of levels, locks and IRP ownership, and can make allocations fail on
// purpose. Misuse is reported through the failure handler; by default that
// prints the message and aborts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/kernel/types.h"

namespace kd5510::kernel {

using VerifierFailureHandler = std::function<void(const std::string& message)>;

// Installs `handler` (null: print and abort) and returns the previous one.
// The handler may be called on any thread; when it returns, the failing
// call goes on as safely as it can (a second completion is ignored, an
// unknown block is not freed, ...).
VerifierFailureHandler SetVerifierFailureHandler(VerifierFailureHandler handler);

// Reports a failure through the handler (used by the layers above, too).
void VerifierFail(const std::string& message);

struct PoolTagUsage {
  ULONG Tag;
  SIZE_T Bytes;
  SIZE_T Allocations;
};

struct Ledger {
  std::vector<PoolTagUsage> Pool;  // tags with something outstanding
  SIZE_T Irps = 0;                 // allocated or built, not yet freed
  SIZE_T Threads = 0;              // system threads not yet ended
  SIZE_T Handles = 0;              // handles not yet closed
  SIZE_T DeviceObjects = 0;        // created, not yet deleted

  bool Empty() const;
  // One line per item outstanding, e.g. "pool VMIN: 2 blocks, 32768 bytes".
  std::string Describe() const;
};

Ledger GetLedger();
// Outstanding pool under one tag.
PoolTagUsage GetPoolUsage(ULONG tag);

// At driver unload (and at the end of a test): reports everything still
// outstanding through the failure handler, naming `when`. Returns true when
// nothing was outstanding.
bool CheckNoLeaks(const char* when);

// Fault knobs. `n` counts from the call on: n = 1 fails the very next
// matching allocation. Each knob fires once; n = 0 disarms it.
// A tag of 0 matches every pool allocation.
void FailNthPoolAllocation(ULONG n, ULONG tag = 0);
// IoAllocateIrp and IoBuildDeviceIoControlRequest.
void FailNthIrpAllocation(ULONG n);
void FailNthThreadCreation(ULONG n);
void ClearFaults();
// True while a knob is armed and has not fired yet: a test that arms the
// n-th allocation learns whether the operation made n of them.
bool FaultArmed();

// Text of a tag as a pool dump shows it ("VMIN").
std::string PoolTagText(ULONG tag);

}  // namespace kd5510::kernel
