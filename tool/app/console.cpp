/*
 * Keeps the two terminal flags for the whole process, atomic so threads may read them.
 */
#include "tool/app/console.h"

#include <atomic>
#include <ostream>

namespace kd5510 {
namespace {

std::atomic<bool> outTerminal{false};
std::atomic<bool> errTerminal{false};

}  // namespace

void SetConsoleKind(const ConsoleKind& kind) {
  outTerminal = kind.outTerminal;
  errTerminal = kind.errTerminal;
}

ConsoleKind CurrentConsoleKind() { return ConsoleKind{outTerminal.load(), errTerminal.load()}; }

void PrintEndingLine(std::ostream& out, std::string_view text) {
  out << text;
  // Empty text gets no line end, and the empty test must precede back().
  if (outTerminal && !text.empty() && text.back() != '\n') out << '\n';
  out.flush();
}

}  // namespace kd5510
