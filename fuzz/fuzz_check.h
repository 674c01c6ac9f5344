// A harness's own checks: a broken rule is a finding, reported like a
// sanitizer's by ending the process, so libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace kd5510::fuzz {

inline void Require(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

}  // namespace kd5510::fuzz
