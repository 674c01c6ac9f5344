// What a person at the virtual screen would see, asked of the X server the
// way any X client can: the top-level windows with their names, places and
// properties, the pixels on the screen, the text selected for pasting; and
// the close request a window manager sends.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct _XDisplay;  // Xlib's connection

namespace kd5510::testing {

using XWindowId = unsigned long;

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Pixels as 0xRRGGBB, row by row from the top.
struct ScreenPixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  std::uint32_t At(int x, int y) const { return rgb[static_cast<size_t>(y) * width + x]; }
};

constexpr std::chrono::milliseconds kScreenWait{20000};

class XScreen {
 public:
  explicit XScreen(const std::string& display);
  ~XScreen();
  XScreen(const XScreen&) = delete;
  XScreen& operator=(const XScreen&) = delete;

  bool Open() const { return display_ != nullptr; }

  // Mapped top-level windows, in stacking order.
  std::vector<XWindowId> TopLevels();
  std::string Name(XWindowId window);
  // The window a dialog box belongs to (WM_TRANSIENT_FOR), 0 for none.
  XWindowId TransientFor(XWindowId window);
  // Where it is on the screen, nullopt once it is gone.
  std::optional<ScreenRect> Geometry(XWindowId window);
  // A property of 32-bit items (CARDINAL), as the server holds it.
  std::vector<std::uint32_t> Cardinals(XWindowId window, const char* property);

  // The first mapped top-level window named `name` (and, when not 0,
  // belonging to `owner`), waited for; 0 when none came.
  XWindowId WaitForWindow(const std::string& name, XWindowId owner = 0,
                          std::chrono::milliseconds timeout = kScreenWait);
  // True once the window is no longer mapped (or no longer exists).
  bool WaitGone(XWindowId window, std::chrono::milliseconds timeout = kScreenWait);

  ScreenPixels Capture(const ScreenRect& rect);
  // The text the last selection made available for pasting (PRIMARY).
  std::optional<std::string> SelectedText();

  // WM_PROTOCOLS / WM_DELETE_WINDOW, as a window manager sends it when the
  // close box is pressed.
  bool SendCloseRequest(XWindowId window);

 private:
  ::_XDisplay* display_ = nullptr;
};

}  // namespace kd5510::testing
