// What the program's standard streams are: on a terminal every text the
// command line prints ends its line and long work draws a progress bar;
// piped, the output stays byte for byte what the dialog wrote.
#pragma once

#include <iosfwd>
#include <string_view>

namespace kd5510 {

struct ConsoleKind {
  bool outTerminal = false;
  bool errTerminal = false;
};

// Set once by main; both false unless set.
void SetConsoleKind(const ConsoleKind& kind);
ConsoleKind CurrentConsoleKind();

// `text`, then a line end when stdout is a terminal and `text` does not end
// its last line.
void PrintEndingLine(std::ostream& out, std::string_view text);

}  // namespace kd5510
