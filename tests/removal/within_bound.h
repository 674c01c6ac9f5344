// Runs a step that must end, and reports the one that does not instead of
// letting the whole suite hang: after the bound the process aborts naming
// the step (its threads cannot be reclaimed, so nothing else could follow).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <string>

namespace removal_test {

inline void WithinBound(const std::string& what, const std::function<void()>& step,
                        std::chrono::seconds bound = std::chrono::seconds(20)) {
  auto done = std::async(std::launch::async, step);
  if (done.wait_for(bound) != std::future_status::ready) {
    std::fprintf(stderr, "%s did not end within %lld s\n", what.c_str(),
                 static_cast<long long>(bound.count()));
    std::abort();
  }
  done.get();
}

}  // namespace removal_test
