/*
 * Turns each input action into one xdotool run against the display given at construction. The
 * actions only build argument lists; Run finds the tool through ToolPath and reports true for exit
 * code 0 alone.
 */
#include "tests/support/display/x_input.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/support/process/run_program.h"

namespace kd5510::testing {

std::string XInput::ToolPath() {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    const std::filesystem::path candidate = std::filesystem::path(dir) / "xdotool";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool XInput::Run(const std::vector<std::string>& args) {
  const ProcessResult r = RunProgram(ToolPath(), args, EnvironmentWith({"DISPLAY=" + display_}, "DISPLAY"),
                                     std::chrono::seconds(20));
  return r.code == 0;
}

bool XInput::Click(int x, int y) {
  // One run does both, so the pointer is in place before button 1 is pressed.
  return Run({"mousemove", std::to_string(x), std::to_string(y), "click", "1"});
}

bool XInput::DoubleClick(int x, int y) {
  return Run({"mousemove", std::to_string(x), std::to_string(y), "click", "--repeat", "2", "1"});
}

// Modifiers held at the time are lifted so they cannot alter the keys.
bool XInput::Key(const std::string& keys) { return Run({"key", "--clearmodifiers", keys}); }

bool XInput::Type(const std::string& text) { return Run({"type", "--delay", "20", text}); }

// With --sync xdotool waits for the focus change, so keys sent next reach this window.
bool XInput::Focus(unsigned long window) { return Run({"windowfocus", "--sync", std::to_string(window)}); }

}  // namespace kd5510::testing
