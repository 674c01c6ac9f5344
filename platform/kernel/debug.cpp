/*
 * Formats driver messages and passes each to one process-wide sink, or to stderr while none is
 * set. Both print calls end in Print, which formats first and then takes the lock SetDebugSink
 * also uses, so a sink is not replaced while it runs.
 */
#include "platform/kernel/debug.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace kd5510::kernel {
namespace {

std::mutex& SinkLock() {
  static std::mutex m;
  return m;
}
DebugSink& Sink() {
  static DebugSink sink;
  return sink;
}

}  // namespace

DebugSink SetDebugSink(DebugSink sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  DebugSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

}  // namespace kd5510::kernel

namespace {

ULONG Print(ULONG Level, PCSTR Format, va_list args) {
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, Format, args);
  std::string text;
  if (length > 0) {
    // One more for the terminating null: "abc" has length 3, needs 4 bytes and yields 3
    // characters.
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), Format, again);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(again);

  // Messages are whole: one sink call each, serialised.
  std::lock_guard<std::mutex> guard(kd5510::kernel::SinkLock());
  // The lock is held and not recursive: a sink must not print through DbgPrint or call
  // SetDebugSink.
  if (kd5510::kernel::Sink()) {
    kd5510::kernel::Sink()(Level, text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  }
  return STATUS_SUCCESS;
}

}  // namespace

ULONG DbgPrint(PCSTR Format, ...) {
  va_list args;
  va_start(args, Format);
  const ULONG status = Print(DPFLTR_INFO_LEVEL, Format, args);
  va_end(args);
  return status;
}

ULONG DbgPrintEx(ULONG ComponentId, ULONG Level, PCSTR Format, ...) {
  (void)ComponentId;
  va_list args;
  va_start(args, Format);
  const ULONG status = Print(Level, Format, args);
  va_end(args);
  return status;
}
