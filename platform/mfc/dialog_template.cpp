/*
 * Checks a dialog template before any window is made from it and names control classes for the
 * messages. The items are walked in order and the first problem found is returned as text that
 * starts with the control's class and id. Only the count of default buttons has to wait until the
 * whole list has been seen.
 */
#include "platform/mfc/dialog_template.h"

#include <set>

#include "platform/mfc/win_styles.h"

namespace kd5510::mfc {

const char* ControlClassName(ControlClass cls) {
  switch (cls) {
    case ControlClass::Dialog: return "DIALOG";
    case ControlClass::Button: return "BUTTON";
    case ControlClass::Edit: return "EDIT";
    case ControlClass::ComboBox: return "COMBOBOX";
    case ControlClass::Static: return "STATIC";
  }
  // Reached only for a value outside the enumeration.
  return "?";
}

namespace {

bool ButtonTypeKnown(DWORD style) {
  switch (style & BS_TYPEMASK) {
    case BS_PUSHBUTTON: case BS_DEFPUSHBUTTON: case BS_CHECKBOX: case BS_AUTOCHECKBOX:
    case BS_RADIOBUTTON: case BS_3STATE: case BS_AUTO3STATE: case BS_GROUPBOX:
    case BS_AUTORADIOBUTTON:
      return true;
    default:
      return false;
  }
}

bool StaticTypeKnown(DWORD style) {
  const DWORD type = style & SS_TYPEMASK;
  // SS_LEFT is zero, so a label with no type bits set passes.
  return type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT ||
         type == SS_ICON || type == SS_BITMAP;
}

}  // namespace

std::string ValidateDialogTemplate(const DialogTemplate& tmpl) {
  if (tmpl.cx < 0 || tmpl.cy < 0) return "dialog has a negative size";
  std::set<int> ids;
  int defaultButtons = 0;
  for (const DialogItemTemplate& item : tmpl.items) {
    const std::string which = std::string(ControlClassName(item.cls)) + " " + std::to_string(item.id);
    if (item.cls == ControlClass::Dialog) return which + ": a dialog cannot be a control";
    if (item.cx < 0 || item.cy < 0) return which + ": negative size";
    // Any number of controls may share IDC_STATIC_ID; for other ids, insert reports false in
    // second when the id is already in the set.
    if (item.id != DialogItemTemplate::IDC_STATIC_ID && !ids.insert(item.id).second) {
      return which + ": id used twice";
    }
    if (item.cls == ControlClass::Button) {
      if (!ButtonTypeKnown(item.style)) return which + ": unknown button style";
      if ((item.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON) ++defaultButtons;
    }
    if (item.cls == ControlClass::Static && !StaticTypeKnown(item.style)) {
      return which + ": unknown static style";
    }
    if (item.cls == ControlClass::ComboBox && (item.style & 0x3) == 0) {
      return which + ": combo box without a list style";
    }
  }
  // CreateDialogFromTemplate keeps a single defaultId, so a second default button would silently
  // replace the first.
  if (defaultButtons > 1) return "more than one default push button";
  return {};
}

}  // namespace kd5510::mfc
