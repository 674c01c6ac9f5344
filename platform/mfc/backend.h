// The narrow interface between the framework's windows and whatever shows
// them. The framework keeps every window's state on the dialog thread; a
// backend is told of each change (so it can draw or record it), answers
// message boxes, and feeds input back by posting messages to windows.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/mfc/dialog_template.h"
#include "platform/mfc/gdi_objects.h"
#include "platform/mfc/win_types.h"

namespace kd5510::mfc {

struct PaintedIcon {
  UINT iconResource = 0;
  int x = 0;
  int y = 0;
};

// One window as the screen shows it.
struct WindowSnapshot {
  HWND hwnd = nullptr;
  HWND parent = nullptr;  // nullptr for a dialog
  ControlClass cls = ControlClass::Static;
  int id = 0;
  std::string text;  // caption of a dialog, text of a control, edit field of a combo box
  DWORD style = 0;
  DWORD exStyle = 0;
  DWORD ownerThreadId = 0;
  UINT textLimit = 0;               // edit
  int check = 0;                    // button: BST_*
  std::vector<std::string> items;   // combo box entries
  int selection = -1;               // combo box: selected position, or -1
  std::optional<PictureInfo> bitmap;     // static: the bitmap it shows
  std::optional<PictureInfo> bigIcon;    // dialog
  std::optional<PictureInfo> smallIcon;  // dialog
  std::vector<PaintedIcon> painted;      // dialog: what its last paint drew
  HWND focus = nullptr;                  // dialog: the control with the keyboard focus
  std::string fontName;                  // dialog
  WORD fontPointSize = 0;                // dialog
  short x = 0, y = 0, cx = 0, cy = 0;    // dialog units

  bool Enabled() const;
  bool Visible() const;
  bool Iconic() const;
};

struct MessageBoxRecord {
  HWND owner = nullptr;
  std::string text;
  std::string caption;
  UINT type = 0;
  int answer = 0;
  DWORD threadId = 0;
};

class Backend {
 public:
  virtual ~Backend() = default;
  // Called on the window's thread after it was created or changed.
  virtual void WindowChanged(const WindowSnapshot& window) = 0;
  virtual void WindowDestroyed(HWND hwnd) = 0;
  // Shows a message box and returns the button chosen (IDOK, IDYES, ...).
  virtual int ShowMessageBox(const MessageBoxRecord& box) = 0;
};

// The backend in use. Before any is installed, a headless one that answers
// every message box with its first button and keeps a record of them.
Backend& CurrentBackend();
// Installs a backend (nullptr restores the built-in one); returns the
// previous one. Install before windows exist and uninstall after they are gone.
Backend* InstallBackend(Backend* backend);

}  // namespace kd5510::mfc
