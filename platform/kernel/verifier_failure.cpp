// How the verifier reports misuse: through the installed handler, or by
// printing the message and aborting.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/kernel/verifier.h"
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

}  // namespace

VerifierFailureHandler SetVerifierFailureHandler(VerifierFailureHandler handler) {
  std::lock_guard<std::mutex> guard(HandlerMutex());
  VerifierFailureHandler previous = std::move(Handler());
  // An empty handler stored here brings back printing and aborting.
  Handler() = std::move(handler);
  return previous;
}

void VerifierFail(const std::string& message) {
  VerifierFailureHandler handler;
  {
    std::lock_guard<std::mutex> guard(HandlerMutex());
    // The copy keeps the handler alive for this call even if another thread replaces it meanwhile,
    // and lets it run without the mutex, so it may install a handler itself.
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

namespace detail {

void Failf(const char* format, ...) {
  // Fixed stack space for the formatted text: anything past 511 characters is dropped before
  // VerifierFail turns it into a string.
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  VerifierFail(text);
}

}  // namespace detail
}  // namespace kd5510::kernel
