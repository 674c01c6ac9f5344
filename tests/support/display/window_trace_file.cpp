/*
 * Parses the window's line-based trace into a WindowTraceView and polls it until a caller's
 * condition holds. The first word of a line selects how the rest is read, and lines of another
 * kind are skipped. Layout and lists reflect the latest lines, while boxes and answers pile up in
 * file order.
 */
#include "tests/support/display/window_trace_file.h"

#include <fstream>
#include <sstream>
#include <thread>

namespace kd5510::testing {

WindowTraceView ReadWindowTrace(const std::filesystem::path& file) {
  WindowTraceView view;
  // A file that cannot be opened yields an empty view, so waiting may begin before the trace
  // exists.
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "client") {
      ScreenRect r;
      words >> r.width >> r.height >> view.baseX >> view.baseY;
      view.client = r;
      view.controls.clear();  // a new layout
    } else if (kind == "control") {
      TracedControl c;
      std::string first;
      words >> c.id >> first;
      // "control 7 10 20 80 24" puts the x of 10 in first; "control 7 hidden" leaves the rectangle
      // at zero.
      if (first != "hidden") {
        c.shown = true;
        c.rect.x = std::stoi(first);
        words >> c.rect.y >> c.rect.width >> c.rect.height;
      }
      view.controls.push_back(c);
    } else if (kind == "entries") {
      int id = 0;
      size_t count = 0;
      words >> id >> count;
      std::string rest;
      std::getline(words, rest);
      // Drops only the separator after the count: "entries 5 2 One|Two" leaves "One|Two", split
      // into two items.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      std::vector<std::string> items;
      std::istringstream parts(rest);
      std::string item;
      while (items.size() < count && std::getline(parts, item, '|')) items.push_back(item);
      view.entries[id] = items;
    } else if (kind == "box") {
      view.boxes.push_back(line.substr(4));
    } else if (kind == "answer") {
      int answer = 0;
      words >> answer;
      view.answers.push_back(answer);
    }
  }
  return view;
}

std::optional<WindowTraceView> WaitForTrace(const std::filesystem::path& file,
                                            const std::function<bool(const WindowTraceView&)>& done,
                                            std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    WindowTraceView view = ReadWindowTrace(file);
    // Tested before the deadline, so even a zero timeout gets one read.
    if (done(view)) return view;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace kd5510::testing
