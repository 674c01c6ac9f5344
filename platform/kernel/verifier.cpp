/*
 * Records pool blocks, IRPs, threads, handles and device objects as they come and go, and turns a
 * mismatch into a failure message. What is handed out is entered in a table or count, and its
 * release looks it up, so a double free shows as an unknown entry. The tables and the fault knobs
 * share the mutex in State(); the failure handler has its own. Checks decide under the ledger's
 * lock, copy what the message needs and report through Failf and VerifierFail after the lock is
 * released, so a handler may query the ledger.
 */
#include "platform/kernel/verifier.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/kernel/verifier_internal.h"

namespace kd5510::kernel {
namespace {

std::mutex& HandlerMutex() {
  static std::mutex m;
  return m;
}
VerifierFailureHandler& Handler() {
  static VerifierFailureHandler h;
  return h;
}

struct PoolBlock {
  SIZE_T Bytes;
  ULONG Tag;
};

struct FaultKnob {
  ULONG Remaining = 0;  // 0: disarmed
  ULONG Tag = 0;
};

// One lock for the ledger's tables; nothing is called with it held.
struct LedgerState {
  std::mutex Lock;
  std::unordered_map<PVOID, PoolBlock> Blocks;
  // An entry stays once its tag has been seen, even when its counts return to zero; GetLedger
  // skips such entries.
  std::map<ULONG, PoolTagUsage> Tags;
  std::unordered_map<PIRP, detail::IrpState> Irps;
  FaultKnob PoolFault;
  FaultKnob IrpFault;
  FaultKnob ThreadFault;
  long Threads = 0;
  long Handles = 0;
  long DeviceObjects = 0;
};

LedgerState& State() {
  static LedgerState s;
  return s;
}

// Counts down on matching calls and is true on the call that reaches zero. With Remaining = 3 the
// first two matching calls leave 2 and 1 and pass, the third leaves 0 and fires; after that the
// first test returns false. The caller must hold the ledger's lock.
bool FireKnob(FaultKnob& knob, bool matches) {
  if (knob.Remaining == 0 || !matches) return false;
  if (--knob.Remaining != 0) return false;
  return true;
}

}  // namespace

// A failure on another thread may already have copied the old handler, so that handler can still
// run shortly after this returns.
VerifierFailureHandler SetVerifierFailureHandler(VerifierFailureHandler handler) {
  std::lock_guard<std::mutex> guard(HandlerMutex());
  VerifierFailureHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

void VerifierFail(const std::string& message) {
  VerifierFailureHandler handler;
  {
    std::lock_guard<std::mutex> guard(HandlerMutex());
    // Copied so that it runs unlocked: the mutex is not recursive, and a handler that installs
    // another one or reports a failure itself would otherwise deadlock.
    handler = Handler();
  }
  if (handler) {
    handler(message);
    return;
  }
  std::fprintf(stderr, "kernel verifier: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

std::string PoolTagText(ULONG tag) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    // The lowest byte is the first character: 0x4E494D56 gives 0x56, 0x4D, 0x49, 0x4E, which reads
    // "VMIN". Bytes outside printable ASCII become '?', so the text is four characters long for
    // any tag.
    char c = static_cast<char>((tag >> (8 * i)) & 0xFF);
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

bool Ledger::Empty() const {
  return Pool.empty() && Irps == 0 && Threads == 0 && Handles == 0 && DeviceObjects == 0;
}

std::string Ledger::Describe() const {
  std::string text;
  char line[128];
  for (const PoolTagUsage& usage : Pool) {
    std::snprintf(line, sizeof(line), "pool %s: %zu blocks, %zu bytes\n",
                  PoolTagText(usage.Tag).c_str(), usage.Allocations, usage.Bytes);
    text += line;
  }
  auto count = [&](SIZE_T n, const char* what) {
    // Zero counts add no line, so an empty ledger gives an empty text.
    if (n == 0) return;
    std::snprintf(line, sizeof(line), "%zu %s\n", n, what);
    text += line;
  };
  count(Irps, "IRPs not freed");
  count(Threads, "system threads still running");
  count(Handles, "handles not closed");
  count(DeviceObjects, "device objects not deleted");
  return text;
}

Ledger GetLedger() {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  Ledger ledger;
  for (const auto& [tag, usage] : s.Tags) {
    if (usage.Allocations != 0) ledger.Pool.push_back(usage);
  }
  ledger.Irps = s.Irps.size();
  ledger.Threads = static_cast<SIZE_T>(s.Threads);
  ledger.Handles = static_cast<SIZE_T>(s.Handles);
  ledger.DeviceObjects = static_cast<SIZE_T>(s.DeviceObjects);
  return ledger;
}

PoolTagUsage GetPoolUsage(ULONG tag) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  auto it = s.Tags.find(tag);
  if (it == s.Tags.end()) return PoolTagUsage{tag, 0, 0};
  return it->second;
}

bool CheckNoLeaks(const char* when) {
  Ledger ledger = GetLedger();
  if (ledger.Empty()) return true;
  VerifierFail(std::string("still outstanding ") + when + ":\n" + ledger.Describe());
  return false;
}

void FailNthPoolAllocation(ULONG n, ULONG tag) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  // Replaces whatever was armed, along with its progress: after n = 3 and one matching allocation,
  // a new call with n = 3 needs three more.
  s.PoolFault = FaultKnob{n, tag};
}

void FailNthIrpAllocation(ULONG n) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.IrpFault = FaultKnob{n, 0};
}

void FailNthThreadCreation(ULONG n) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.ThreadFault = FaultKnob{n, 0};
}

void ClearFaults() {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.PoolFault = FaultKnob{};
  s.IrpFault = FaultKnob{};
  s.ThreadFault = FaultKnob{};
}

namespace detail {

void Failf(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // A longer message is cut at 511 characters and still terminated.
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  VerifierFail(text);
}

ThreadState& Self() {
  thread_local ThreadState state;
  return state;
}

// The address of a thread's own state is never null and differs between live threads, but may be
// reused once a thread has ended.
ULONG_PTR SelfToken() { return reinterpret_cast<ULONG_PTR>(&Self()); }

const char* IrqlName(KIRQL irql) {
  switch (irql) {
    case PASSIVE_LEVEL:
      return "PASSIVE_LEVEL";
    case APC_LEVEL:
      return "APC_LEVEL";
    case DISPATCH_LEVEL:
      return "DISPATCH_LEVEL";
    default:
      return "an unknown level";
  }
}

// Only reports: if the handler returns, the caller carries on at the level it had.
void RequireIrqlAtMost(KIRQL maximum, const char* call) {
  KIRQL current = Self().Irql;
  if (current > maximum) {
    Failf("%s called at %s; it needs %s or below", call, IrqlName(current), IrqlName(maximum));
  }
}

bool ShouldFailPoolAllocation(ULONG tag) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  return FireKnob(s.PoolFault, s.PoolFault.Tag == 0 || s.PoolFault.Tag == tag);
}

bool ShouldFailIrpAllocation() {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  return FireKnob(s.IrpFault, true);
}

bool ShouldFailThreadCreation() {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  return FireKnob(s.ThreadFault, true);
}

void PoolRecord(PVOID block, SIZE_T bytes, ULONG tag) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Blocks[block] = PoolBlock{bytes, tag};
  // try_emplace leaves existing totals alone, so a second block under a tag adds to the first.
  PoolTagUsage& usage = s.Tags.try_emplace(tag, PoolTagUsage{tag, 0, 0}).first->second;
  usage.Bytes += bytes;
  usage.Allocations += 1;
}

bool PoolForget(PVOID block, ULONG tag, bool checkTag, const char* call) {
  if (block == nullptr) {
    Failf("%s of a null pointer", call);
    return false;
  }
  LedgerState& s = State();
  bool known = false;
  ULONG actualTag = 0;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    auto it = s.Blocks.find(block);
    if (it != s.Blocks.end()) {
      known = true;
      actualTag = it->second.Tag;
      if (!checkTag || actualTag == tag) {
        // Charged to the tag the block was recorded with, not the caller's, so the totals stay
        // right when checkTag is false. The size is read before erase, which invalidates the
        // iterator.
        PoolTagUsage& usage = s.Tags[actualTag];
        usage.Bytes -= it->second.Bytes;
        usage.Allocations -= 1;
        s.Blocks.erase(it);
        return true;
      }
    }
  }
  if (!known) {
    Failf("%s of %p, which is not an allocated pool block (freed twice, or never allocated)",
          call, block);
  } else {
    Failf("%s of %p with tag '%s', but it was allocated with tag '%s'", call, block,
          PoolTagText(tag).c_str(), PoolTagText(actualTag).c_str());
  }
  return false;
}

void IrpRecord(PIRP irp) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Irps[irp] = IrpState::Owned;
}

bool IrpForget(PIRP irp, const char* call) {
  LedgerState& s = State();
  bool known = false;
  IrpState state = IrpState::Owned;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    auto it = s.Irps.find(irp);
    if (it != s.Irps.end()) {
      known = true;
      state = it->second;
      // Completing is refused as well as InFlight. The entry then stays, and the false result
      // tells the caller that the IRP was not forgotten.
      if (state == IrpState::Owned) {
        s.Irps.erase(it);
        return true;
      }
    }
  }
  if (!known) {
    Failf("%s of IRP %p, which is not allocated (freed twice, or never allocated)", call,
          static_cast<void*>(irp));
  } else {
    Failf("%s of IRP %p while it is in flight (sent down and not completed)", call,
          static_cast<void*>(irp));
  }
  return false;
}

bool IrpIsKnown(PIRP irp, const char* call) {
  LedgerState& s = State();
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    if (s.Irps.count(irp) != 0) return true;
  }
  Failf("%s of IRP %p, which is not allocated (freed already, or never allocated)", call,
        static_cast<void*>(irp));
  return false;
}

bool IrpSend(PIRP irp) {
  LedgerState& s = State();
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    auto it = s.Irps.find(irp);
    if (it != s.Irps.end()) {
      known = true;
      // An IRP already InFlight may be sent again, as when one driver passes it on to the next.
      if (it->second != IrpState::Completing) {
        it->second = IrpState::InFlight;
        return true;
      }
    }
  }
  if (!known) {
    Failf("IoCallDriver with IRP %p, which is not allocated (freed already, or never allocated)",
          static_cast<void*>(irp));
  } else {
    Failf("IoCallDriver with IRP %p while it is being completed", static_cast<void*>(irp));
  }
  return false;
}

bool IrpBeginCompletion(PIRP irp) {
  LedgerState& s = State();
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(s.Lock);
    auto it = s.Irps.find(irp);
    if (it != s.Irps.end()) {
      known = true;
      // Test and change happen under one hold of the lock, so of two threads completing the same
      // IRP only one gets true.
      if (it->second == IrpState::InFlight) {
        it->second = IrpState::Completing;
        return true;
      }
    }
  }
  if (!known) {
    Failf("IoCompleteRequest of IRP %p, which is not allocated (completed twice, or freed)",
          static_cast<void*>(irp));
  } else {
    Failf("IoCompleteRequest of IRP %p, which is not in flight (completed twice, or never sent)",
          static_cast<void*>(irp));
  }
  return false;
}

// Sets the state without checking the move, and quietly does nothing for an IRP that is not in the
// table.
void IrpSetState(PIRP irp, IrpState state) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  auto it = s.Irps.find(irp);
  if (it != s.Irps.end()) it->second = state;
}

bool IrpGetState(PIRP irp, IrpState* state) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  auto it = s.Irps.find(irp);
  if (it == s.Irps.end()) return false;
  *state = it->second;
  return true;
}

// Increments and decrements must pair up. GetLedger casts the total to SIZE_T, so a count of -1
// would read as a huge number and the ledger would not be empty.
void CountThreads(int delta) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Threads += delta;
}

void CountHandles(int delta) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.Handles += delta;
}

void CountDeviceObjects(int delta) {
  LedgerState& s = State();
  std::lock_guard<std::mutex> guard(s.Lock);
  s.DeviceObjects += delta;
}

}  // namespace detail
}  // namespace kd5510::kernel
