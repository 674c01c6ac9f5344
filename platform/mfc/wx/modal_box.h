// A message box as a real modal box: the toolkit's own, owned by the
// dialog that asked for it (when it has one), answered by the operator.
// Main thread only.
#pragma once

#include <wx/window.h>

#include "platform/mfc/backend.h"
#include "platform/mfc/wx/window_trace.h"

namespace kd5510::mfc::wx {

// The button chosen (IDOK, IDYES, ...); the close box or Escape on a box
// without Cancel answer as its first button.
int ShowModalBox(wxWindow* owner, const MessageBoxRecord& box, WindowTrace& trace);

}  // namespace kd5510::mfc::wx
