// What the kernel layer's own files share with the verifier. Not for use
// outside platform/kernel.
#pragma once

#include "platform/kernel/irp.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/verifier.h"

namespace kd5510::kernel::detail {

void Failf(const char* format, ...) __attribute__((format(printf, 1, 2)));

struct SystemThread;

// What the verifier knows of the calling thread.
struct ThreadState {
  KIRQL Irql = PASSIVE_LEVEL;
  int SpinLocksHeld = 0;
  int MutexesHeld = 0;
  SystemThread* System = nullptr;  // set on threads made by PsCreateSystemThread
};
// Defined in verifier_thread_state.cpp. Constant-initialised, so reaching
// it costs no call: every spin lock, level change and pool call asks.
extern constinit thread_local ThreadState t_self;
inline ThreadState& Self() { return t_self; }
// A nonzero value unique to the calling thread while it lives.
inline ULONG_PTR SelfToken() { return reinterpret_cast<ULONG_PTR>(&t_self); }
// For messages: "IRQL 2 (DISPATCH_LEVEL)".
const char* IrqlName(KIRQL irql);

// Reports an error when the caller runs above `maximum`.
void RequireIrqlAtMost(KIRQL maximum, const char* call);

bool ShouldFailPoolAllocation(ULONG tag);
bool ShouldFailIrpAllocation();
bool ShouldFailThreadCreation();

void PoolRecord(PVOID block, SIZE_T bytes, ULONG tag);
// Removes the block from the ledger. Reports an error and returns false for
// an unknown block (never allocated, or freed already) or a tag mismatch
// (checkTag), in which case the caller must not free it.
bool PoolForget(PVOID block, ULONG tag, bool checkTag, const char* call,
                SIZE_T* bytes = nullptr);

// IRP ownership as the verifier tracks it.
enum class IrpState {
  Owned,       // with its allocator (or the I/O manager before sending)
  InFlight,    // sent down, not completed
  Completing,  // inside IoCompleteRequest
};
void IrpRecord(PIRP irp);
// Checks that the IRP is known and not in flight, and forgets it.
bool IrpForget(PIRP irp, const char* call);
// The IRP must be known; returns false (after reporting) otherwise.
bool IrpIsKnown(PIRP irp, const char* call);

// How an IRP changes hands.
enum class IrpMove {
  Send,              // IoCallDriver: Owned or InFlight -> InFlight
  BeginCompletion,   // IoCompleteRequest: InFlight -> Completing
  ToRoutineBelow,    // the completion hands it to a routine below the top -> InFlight
  ToTop,             // to the top's routine, the I/O manager or nobody -> Owned
  BackToCompletion,  // a routine gave it back to the completion -> Completing
};
// The one place an IRP's state changes. Send and BeginCompletion are a
// driver's requests: from any other state, or for an IRP not allocated,
// they report the misuse and return false, leaving the state as it was.
// The moves inside the completion take the IRP in whatever state they find
// it and do nothing to one no longer known (returning false).
bool IrpTransition(PIRP irp, IrpMove move);
// The state, when the IRP is known.
bool IrpGetState(PIRP irp, IrpState* state);
// IRPs allocated or built and not yet freed.
SIZE_T IrpsOutstanding();

void CountThreads(int delta);
void CountHandles(int delta);
void CountDeviceObjects(int delta);

}  // namespace kd5510::kernel::detail
