// Who holds each IRP, as the verifier tracks it from allocation to free.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/kernel/verifier.h"
#include "platform/kernel/verifier_internal.h"

namespace kd5510::kernel::detail {
namespace {

struct IrpTable {
  std::mutex Lock;  // nothing is called with it held
  std::unordered_map<PIRP, IrpState> States;
};

// Every request of every adapter passes through here several times: one
// table behind one lock made adapters served side by side wait for each
// other. Each IRP lives in one of several tables, chosen by its address.
constexpr size_t kTableShards = 64;

IrpTable* Tables() {
  static IrpTable tables[kTableShards];
  return tables;
}

IrpTable& Table(PIRP irp) {
  const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(irp) >> 4);
  return Tables()[(bits * 0x9E3779B97F4A7C15ull) >> 58];
}

// Where a move may start and where it ends. A move with a `call` is a
// request a driver makes, checked; the others happen inside the
// completion, which takes the IRP as it finds it.
struct MoveRule {
  bool fromOwned;
  bool fromInFlight;
  bool fromCompleting;
  IrpState to;
  const char* call;        // "IoCallDriver with": opens the failure message
  const char* unknown;     // the rest of it for an IRP that is not allocated
  const char* wrongState;  // ... and for one in a state the move cannot start from
};

const MoveRule& RuleFor(IrpMove move) {
  static const MoveRule kSend{true, true, false, IrpState::InFlight, "IoCallDriver with",
                              ", which is not allocated (freed already, or never allocated)",
                              " while it is being completed"};
  static const MoveRule kBeginCompletion{
      false, true, false, IrpState::Completing, "IoCompleteRequest of",
      ", which is not allocated (completed twice, or freed)",
      ", which is not in flight (completed twice, or never sent)"};
  static const MoveRule kToRoutineBelow{true, true, true, IrpState::InFlight, nullptr, nullptr,
                                        nullptr};
  static const MoveRule kToTop{true, true, true, IrpState::Owned, nullptr, nullptr, nullptr};
  static const MoveRule kBackToCompletion{true, true, true, IrpState::Completing, nullptr,
                                          nullptr, nullptr};
  switch (move) {
    case IrpMove::Send:
      return kSend;
    case IrpMove::BeginCompletion:
      return kBeginCompletion;
    case IrpMove::ToRoutineBelow:
      return kToRoutineBelow;
    case IrpMove::ToTop:
      return kToTop;
    case IrpMove::BackToCompletion:
      break;
  }
  return kBackToCompletion;
}

bool Allowed(const MoveRule& rule, IrpState from) {
  switch (from) {
    case IrpState::Owned:
      return rule.fromOwned;
    case IrpState::InFlight:
      return rule.fromInFlight;
    case IrpState::Completing:
      return rule.fromCompleting;
  }
  return false;
}

void ReportIrp(PIRP irp, const char* call, const char* what) {
  char pointer[32];
  std::snprintf(pointer, sizeof(pointer), "%p", static_cast<void*>(irp));
  VerifierFail(std::string(call) + " IRP " + pointer + what);
}

}  // namespace

void IrpRecord(PIRP irp) {
  IrpTable& t = Table(irp);
  std::lock_guard<std::mutex> guard(t.Lock);
  t.States[irp] = IrpState::Owned;
}

bool IrpForget(PIRP irp, const char* call) {
  IrpTable& t = Table(irp);
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(t.Lock);
    auto it = t.States.find(irp);
    if (it != t.States.end()) {
      known = true;
      if (it->second == IrpState::Owned) {
        t.States.erase(it);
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
  IrpTable& t = Table(irp);
  {
    std::lock_guard<std::mutex> guard(t.Lock);
    if (t.States.count(irp) != 0) return true;
  }
  Failf("%s of IRP %p, which is not allocated (freed already, or never allocated)", call,
        static_cast<void*>(irp));
  return false;
}

bool IrpTransition(PIRP irp, IrpMove move) {
  const MoveRule& rule = RuleFor(move);
  IrpTable& t = Table(irp);
  bool known = false;
  {
    std::lock_guard<std::mutex> guard(t.Lock);
    auto it = t.States.find(irp);
    if (it != t.States.end()) {
      known = true;
      if (Allowed(rule, it->second)) {
        it->second = rule.to;
        return true;
      }
    }
  }
  if (rule.call == nullptr) return false;
  ReportIrp(irp, rule.call, known ? rule.wrongState : rule.unknown);
  return false;
}

bool IrpGetState(PIRP irp, IrpState* state) {
  IrpTable& t = Table(irp);
  std::lock_guard<std::mutex> guard(t.Lock);
  auto it = t.States.find(irp);
  if (it == t.States.end()) return false;
  *state = it->second;
  return true;
}

SIZE_T IrpsOutstanding() {
  SIZE_T count = 0;
  for (size_t k = 0; k < kTableShards; ++k) {
    std::lock_guard<std::mutex> guard(Tables()[k].Lock);
    count += Tables()[k].States.size();
  }
  return count;
}

}  // namespace kd5510::kernel::detail
