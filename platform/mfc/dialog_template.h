// A dialog template as data: the dialog's caption, font, style and size, and
// its controls in creation order (which is also the tab order). Positions
// and sizes are in dialog units, as a resource script writes them.
#pragma once

#include <string>
#include <vector>

#include "platform/mfc/win_types.h"

namespace kd5510::mfc {

// The window classes a template may name. The style bits pick the variant
// (push button, check box, radio button, group box; label or picture).
enum class ControlClass { Dialog, Button, Edit, ComboBox, Static };

const char* ControlClassName(ControlClass cls);

struct DialogItemTemplate {
  int id = IDC_STATIC_ID;
  ControlClass cls = ControlClass::Static;
  std::string text;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;

  static constexpr int IDC_STATIC_ID = -1;  // a control nobody addresses
};

struct DialogTemplate {
  std::string caption;
  std::string fontName;
  WORD fontPointSize = 0;
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0;
  short y = 0;
  short cx = 0;
  short cy = 0;
  std::vector<DialogItemTemplate> items;
};

// Returns an empty text for a usable template, else what is wrong with it:
// a negative size, an id used twice, or a style no control of that class has.
std::string ValidateDialogTemplate(const DialogTemplate& tmpl);

// Dialog units to pixels with the fixed base units of the headless screen:
// a character cell of 6 x 13 pixels, as the 8-point shell font has at 96 DPI.
constexpr int kDialogBaseUnitX = 6;
constexpr int kDialogBaseUnitY = 13;
inline int DialogUnitsToPixelsX(int units) { return units * kDialogBaseUnitX / 4; }
inline int DialogUnitsToPixelsY(int units) { return units * kDialogBaseUnitY / 8; }

}  // namespace kd5510::mfc
