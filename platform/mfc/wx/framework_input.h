// What the operator does to a control, handed to the framework's dialog
// thread as the input it serves, in the order it happened. Any thread; a
// control the framework holds grey or hidden ignores it, as a real one
// would.
#pragma once

#include <string>

#include "platform/mfc/win_types.h"

namespace kd5510::mfc::wx {

void ClickButton(HWND button);
// The whole text of an edit (or a combo box's field) after the operator's typing.
void TypedText(HWND control, const std::string& text);
void SelectedEntry(HWND comboBox, int position);
void FocusMoved(HWND control);
// Enter or Escape, taken by the dialog as its keys: to the control with
// the framework's focus, else to the dialog.
void DialogKey(HWND dialog, WPARAM key);
// The close box, as the window manager asks for it.
void CloseRequested(HWND dialog);
// The window manager minimised or restored the window.
void Minimized(HWND dialog, bool minimized);

}  // namespace kd5510::mfc::wx
