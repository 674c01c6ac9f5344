// kd5510efuse without a command: the main dialog in a window, run by the
// application object the way the program was designed to start. Part of
// the executable only, so the command line's library keeps no toolkit.
#pragma once

#include <iosfwd>

namespace kd5510 {

// Opens the window and returns the program's exit code once it is closed;
// with no display, says so in one line on err and returns the usage code.
int RunWindow(int argc, char** argv, std::ostream& err);

}  // namespace kd5510
