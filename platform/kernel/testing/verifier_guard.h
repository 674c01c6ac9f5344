// GoogleTest helpers for suites that run code on the kernel layer.
//
//   VerifierGuard: for the length of a test, turns every verifier report
//   into a test failure and, at its end, fails the test when anything is
//   still outstanding in the ledger (pool, IRPs, threads, handles, device
//   objects) or the thread is not back at PASSIVE_LEVEL. It also clears the
//   fault knobs at both ends and puts back the real clock and real-time
//   waits. Use it as a member of a fixture or as a local at the top of a
//   test, before anything that allocates.
//
//   VerifierCapture: for tests that provoke misuse on purpose; it records the
//   reports instead of failing.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/kernel/dispatcher.h"
#include "platform/kernel/irql.h"
#include "platform/kernel/system_time.h"
#include "platform/kernel/verifier.h"

namespace kd5510::kernel::testing {

class VerifierGuard {
 public:
  VerifierGuard() {
    ClearFaults();
    previous_ = SetVerifierFailureHandler(
        [](const std::string& message) { ADD_FAILURE() << "kernel verifier: " << message; });
  }
  ~VerifierGuard() {
    ClearFaults();
    UseRealClock();
    SetWaitTimeDivisor(1);
    Ledger ledger = GetLedger();
    EXPECT_TRUE(ledger.Empty()) << "kernel verifier: still outstanding at the end of the test:\n"
                                << ledger.Describe();
    EXPECT_EQ(KeGetCurrentIrql(), PASSIVE_LEVEL)
        << "kernel verifier: the test thread did not return to PASSIVE_LEVEL";
    SetVerifierFailureHandler(std::move(previous_));
  }
  VerifierGuard(const VerifierGuard&) = delete;
  VerifierGuard& operator=(const VerifierGuard&) = delete;

 private:
  VerifierFailureHandler previous_;
};

class VerifierCapture {
 public:
  VerifierCapture() {
    previous_ = SetVerifierFailureHandler([this](const std::string& message) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back(message);
    });
  }
  ~VerifierCapture() { SetVerifierFailureHandler(std::move(previous_)); }
  VerifierCapture(const VerifierCapture&) = delete;
  VerifierCapture& operator=(const VerifierCapture&) = delete;

  std::vector<std::string> Messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // The reports so far, one per line, for assertion messages.
  std::string Text() const {
    std::string text;
    for (const std::string& message : Messages()) text += message + "\n";
    return text;
  }
  // True when some report contains `part`.
  bool Saw(const std::string& part) const {
    for (const std::string& message : Messages()) {
      if (message.find(part) != std::string::npos) return true;
    }
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
  VerifierFailureHandler previous_;
};

}  // namespace kd5510::kernel::testing
