// The window functions of the platform, on the framework's windows. Each may
// be called from any thread: a call from a thread other than the window's
// own is carried out on the window's thread and waited for, as the window
// system does with a sent message. A handle that is not (or no longer) a
// window makes the call fail and return 0.
#pragma once

#include <optional>

#include "platform/mfc/dialog_template.h"
#include "platform/mfc/win_messages.h"
#include "platform/mfc/win_styles.h"
#include "platform/mfc/win_types.h"

struct RECT {
  LONG left = 0;
  LONG top = 0;
  LONG right = 0;
  LONG bottom = 0;
};
typedef RECT* LPRECT;

struct PAINTSTRUCT {
  HDC hdc = nullptr;
  BOOL fErase = FALSE;
  RECT rcPaint;
};

typedef void (*TIMERPROC)(HWND, UINT, UINT_PTR, DWORD);

LRESULT SendMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
BOOL PostMessage(HWND hwnd, UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
void PostQuitMessage(int exitCode);

BOOL IsWindow(HWND hwnd);
HWND GetDlgItem(HWND dialog, int id);
int GetDlgCtrlID(HWND hwnd);
HWND GetParent(HWND hwnd);
BOOL DestroyWindow(HWND hwnd);

BOOL SetWindowText(HWND hwnd, LPCTSTR text);
int GetWindowText(HWND hwnd, LPTSTR buffer, int capacity);
int GetWindowTextLength(HWND hwnd);
BOOL SetDlgItemText(HWND dialog, int id, LPCTSTR text);
UINT GetDlgItemText(HWND dialog, int id, LPTSTR buffer, int capacity);

// Returns nonzero when the window was disabled before.
BOOL EnableWindow(HWND hwnd, BOOL enable);
BOOL IsWindowEnabled(HWND hwnd);
// Returns nonzero when the window was visible before.
BOOL ShowWindow(HWND hwnd, int command);
BOOL IsWindowVisible(HWND hwnd);
BOOL IsIconic(HWND hwnd);
// Returns the window that had the focus in that dialog, or nullptr.
HWND SetFocus(HWND hwnd);
// The focus of the calling thread's active dialog.
HWND GetFocus();
LONG GetWindowLong(HWND hwnd, int index);
LONG SetWindowLong(HWND hwnd, int index, LONG value);

BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int firstId, int lastId, int checkId);

// Only window timers are offered: WM_TIMER to the window, no callback.
UINT_PTR SetTimer(HWND hwnd, UINT_PTR id, UINT elapseMs, TIMERPROC proc = nullptr);
BOOL KillTimer(HWND hwnd, UINT_PTR id);

BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL erase);
BOOL GetClientRect(HWND hwnd, LPRECT rect);
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint);
BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint);
BOOL DrawIcon(HDC dc, int x, int y, HICON icon);

BOOL EndDialog(HWND dialog, INT_PTR result);

namespace kd5510::mfc {

// Creates the dialog (a top-level window) and its controls on the calling
// thread, which then owns them; nullptr (with the reason on stderr) for an
// unusable template. The dialog starts hidden; its controls take the
// template's styles as they stand (a control is visible only with
// WS_VISIBLE).
HWND CreateDialogFromTemplate(const DialogTemplate& tmpl);
// Runs the dialog's modal loop on the calling thread until EndDialog, the
// dialog's destruction or a quit request (-1). Enter and Escape work as in
// a dialog: Enter clicks the focused push button or else the enabled
// default button, Escape sends IDCANCEL.
INT_PTR RunModalLoop(HWND dialog);
DWORD GetWindowThreadId(HWND hwnd);
// SendMessage that tells a missing window (nullopt) from a result of 0.
std::optional<LRESULT> TrySendMessage(HWND hwnd, UINT message, WPARAM wParam = 0,
                                      LPARAM lParam = 0);

}  // namespace kd5510::mfc
