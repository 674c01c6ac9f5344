// The trace the tool's window writes when KD5510_WINDOW_TRACE names a file:
// its client area and base units, where the toolkit placed each control,
// the lists it shows and the message boxes it put up. Read whole each time.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/display/x_screen.h"

namespace kd5510::testing {

struct TracedControl {
  int id = 0;
  bool shown = false;
  ScreenRect rect;  // in the client area
};

struct WindowTraceView {
  std::optional<ScreenRect> client;  // width, height
  int baseX = 0;
  int baseY = 0;
  std::vector<TracedControl> controls;               // creation order
  std::map<int, std::vector<std::string>> entries;   // the latest list per combo box
  std::vector<std::string> boxes;                    // "CAPTION|TEXT"
  std::vector<int> answers;
};

WindowTraceView ReadWindowTrace(const std::filesystem::path& file);
// Waits until done holds for the trace; the last one read either way.
std::optional<WindowTraceView> WaitForTrace(const std::filesystem::path& file,
                                            const std::function<bool(const WindowTraceView&)>& done,
                                            std::chrono::milliseconds timeout = kScreenWait);

}  // namespace kd5510::testing
