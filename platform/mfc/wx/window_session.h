// The framework on a real screen: the toolkit's event loop on the calling
// (main) thread, the program's own code (the application's InitInstance)
// on a dialog thread of its own, the windowed backend between them.
#pragma once

#include <functional>
#include <string>

namespace kd5510::mfc::wx {

struct WindowRun {
  bool opened = false;  // false: no display to show the window on
  std::string why;      // why not, when not opened
  int exitCode = 0;     // what body returned
};

// The display named by DISPLAY, when one answers; else why not.
bool DisplayAvailable(std::string* why);

// Runs body on the dialog thread while the toolkit shows its windows; ends
// when body has returned. Main thread, once per process.
WindowRun RunWindowed(int argc, char** argv, const std::function<int()>& body);

}  // namespace kd5510::mfc::wx
