// What the window shows, written down for whoever checks it from outside
// the process: the file named by KD5510_WINDOW_TRACE (nothing when unset)
// gets one line per event, flushed at once.
//   client W H BX BY     the dialog's client area and its base units
//   control ID X Y W H   a control's rectangle in the client area, in pixels
//   entries ID N A|B|C   a combo box's list as it now holds N entries
//   box CAPTION|TEXT     a message box shown
//   answer N             the button the operator chose
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

namespace kd5510::mfc::wx {

class WindowTrace {
 public:
  WindowTrace();
  ~WindowTrace();
  WindowTrace(const WindowTrace&) = delete;
  WindowTrace& operator=(const WindowTrace&) = delete;

  bool Enabled() const { return file_ != nullptr; }
  void Line(const std::string& line);

 private:
  std::mutex mutex_;
  std::FILE* file_ = nullptr;
};

}  // namespace kd5510::mfc::wx
