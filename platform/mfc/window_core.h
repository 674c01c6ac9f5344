// Inside the framework: the window records behind the HWND handles. Every
// record belongs to the thread that created it and is read and changed only
// there; calls from other threads are carried there by its queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/mfc/backend.h"
#include "platform/mfc/dialog_template.h"
#include "platform/mfc/message_queue.h"
#include "platform/mfc/win_messages.h"

class CWnd;

namespace kd5510::mfc {

constexpr UINT kDefaultEditLimit = 30000;

struct WindowObject {
  HWND hwnd = nullptr;
  ControlClass cls = ControlClass::Static;
  std::shared_ptr<ThreadQueue> owner;
  HWND parent = nullptr;
  int id = 0;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;
  bool alive = true;

  UINT textLimit = kDefaultEditLimit;  // edit
  int check = 0;                       // button
  std::vector<std::string> items;      // combo box
  int selection = -1;                  // combo box
  HBITMAP bitmap = nullptr;            // static

  // Dialog.
  std::vector<HWND> children;  // creation order = tab order
  HWND focus = nullptr;
  HICON bigIcon = nullptr;
  HICON smallIcon = nullptr;
  int defaultId = 0;
  bool ended = false;
  INT_PTR result = 0;
  std::vector<PaintedIcon> painted;
  bool painting = false;
  std::string fontName;
  WORD fontPointSize = 0;

  // The framework object attached for good (the dialog, a control bound by
  // data exchange); it sees the window's messages first. Otherwise a
  // wrapper made on demand for GetDlgItem, deleted with the window.
  CWnd* permanent = nullptr;
  CWnd* temporary = nullptr;
};

std::shared_ptr<WindowObject> FindWindowObject(HWND hwnd);

// Runs fn on the window's thread, waiting for it when called from another
// thread. nullopt when the window does not exist (any more).
std::optional<LRESULT> OnWindowThread(HWND hwnd, const std::function<LRESULT(WindowObject&)>& fn);

// Carries out fn on the window's thread in turn with the input already
// posted there, without waiting: how a user's action reaches a dialog.
bool PostWindowCall(HWND hwnd, std::function<void(WindowObject&)> fn);

// Owner thread.
HWND CreateWindowObject(ControlClass cls, HWND parent, const DialogItemTemplate& item);
void DestroyWindowObject(HWND hwnd);
void Publish(const WindowObject& window);
LRESULT Dispatch(WindowObject& window, UINT message, WPARAM wParam, LPARAM lParam);
// The built-in behaviour of the window's class (what DefWindowProc does).
LRESULT DefaultWindowProc(WindowObject& window, UINT message, WPARAM wParam, LPARAM lParam);
// A user's click on a button: ignored when disabled or hidden.
void UserClick(WindowObject& button);
WindowObject* TopLevelOf(WindowObject& window);
// The most recently created dialog of the calling thread that still exists.
std::shared_ptr<WindowObject> ActiveDialogOfCurrentThread();
// The radio buttons of the group that starts at or contains hwnd.
std::vector<HWND> RadioGroupOf(WindowObject& button);
bool IsPushButton(const WindowObject& window);

// Hooks into the class library, defined next to CWnd.
LRESULT CallFrameworkWindowProc(CWnd* wnd, UINT message, WPARAM wParam, LPARAM lParam);
void FrameworkWindowGone(CWnd* wnd, bool temporary);
CWnd* MakeTemporaryWrapper(HWND hwnd, ControlClass cls);

}  // namespace kd5510::mfc
