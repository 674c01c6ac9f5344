// The dialog's controls at the sizes the template gives them: the desktop
// theme's paddings and minimum heights are made for bigger controls, so
// the process's screen gets a style that lets a button or a field be as
// small as a dialog-unit rectangle of the 8-point font.
#pragma once

namespace kd5510::mfc::wx {

// Main thread, after the toolkit started.
void ApplyCompactStyle();

}  // namespace kd5510::mfc::wx
