/*
 * Builds the main window's layout from one constant table: MakeEfuseDialogTemplate copies its
 * rows, in order, into a template that also carries the caption, font and window styles.
 * RegisterEfuseDialogTemplate files the result under the number the dialog's constructor hands to
 * CDialog, so it has to run before the window is created. Message map, data exchange and handlers
 * then reach the controls by the IDs in the rows.
 */
#include "tool/shell/efuse_dialog_template.h"

#include "platform/mfc/resources.h"
#include "platform/mfc/win_styles.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {

namespace {

using mfc::ControlClass;
using mfc::DialogItemTemplate;
using mfc::DialogTemplate;

// Shared by the captions and the group box, so GetDlgItem cannot single one of them out; a control
// that code must reach needs its own ID.
constexpr int NO_ID = DialogItemTemplate::IDC_STATIC_ID;

constexpr DWORD CHILD = WS_CHILD | WS_VISIBLE;
constexpr DWORD PUSH_BUTTON = CHILD | WS_TABSTOP | BS_PUSHBUTTON;
constexpr DWORD DEFAULT_BUTTON = CHILD | WS_TABSTOP | BS_DEFPUSHBUTTON;
constexpr DWORD LABEL = CHILD | WS_GROUP | SS_LEFT;
constexpr DWORD FIELD = CHILD | WS_TABSTOP | WS_BORDER | ES_LEFT | ES_AUTOHSCROLL;
// Not read-only: typed text comes back into m_message with the next UpdateData(TRUE). Without
// ES_WANTRETURN, Enter here presses the default button, "Program", instead of breaking the line.
constexpr DWORD MESSAGE_AREA = CHILD | WS_TABSTOP | WS_BORDER | ES_LEFT | ES_MULTILINE | ES_AUTOVSCROLL;
constexpr DWORD DEVICE_LIST = CHILD | WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWN;
constexpr DWORD CHECK_BOX = CHILD | WS_TABSTOP | BS_AUTOCHECKBOX;
constexpr DWORD GROUP_BOX = CHILD | BS_GROUPBOX;
constexpr DWORD PICTURE = CHILD | SS_LEFT;
// WS_GROUP opens the radio group and NEXT_RADIO leaves it out, so the two buttons exclude each
// other and DDX_Radio counts from here: Efuse gives bmpspi 0, SPI gives 1. Their rows must stay
// adjacent and in this order.
constexpr DWORD FIRST_RADIO = CHILD | WS_GROUP | WS_TABSTOP | BS_AUTORADIOBUTTON;
constexpr DWORD NEXT_RADIO = CHILD | BS_AUTORADIOBUTTON;

struct Item {
  int id;
  ControlClass cls;
  const char* text;
  DWORD style;
  // Dialog units, not pixels: quarters of the font's average character width across, eighths of
  // its height down, so a cx of 50 spans 12.5 average characters. For the device list, cy 202
  // includes the dropped-down part.
  short x, y, cx, cy;
};

// Creation order is tab order.
constexpr Item kItems[] = {
    {IDC_PROGRAM, ControlClass::Button, "Program", DEFAULT_BUTTON, 348, 126, 50, 34},
    {IDC_EXIT, ControlClass::Button, "Exit", PUSH_BUTTON, 348, 256, 50, 14},
    {NO_ID, ControlClass::Static, "Device Select:", LABEL, 14, 15, 50, 10},
    {IDC_DEVICE_LIST, ControlClass::ComboBox, "", DEVICE_LIST, 87, 15, 122, 202},
    {IDC_SEARCH, ControlClass::Button, "Search", PUSH_BUTTON, 222, 14, 50, 14},
    {NO_ID, ControlClass::Static, "Mac Address:", LABEL, 15, 46, 53, 8},
    {IDC_MAC, ControlClass::Edit, "", FIELD, 87, 46, 121, 14},
    {NO_ID, ControlClass::Static, "Vendor ID:", LABEL, 15, 94, 36, 8},
    {NO_ID, ControlClass::Static, "Product ID:", LABEL, 223, 94, 38, 8},
    {IDC_VID, ControlClass::Edit, "", FIELD, 87, 95, 52, 14},
    {IDC_PID, ControlClass::Edit, "", FIELD, 278, 94, 54, 14},
    {NO_ID, ControlClass::Static, "Manufacture String:", LABEL, 15, 71, 65, 8},
    {NO_ID, ControlClass::Static, "Product String:", LABEL, 223, 71, 49, 8},
    {IDC_MANU, ControlClass::Edit, "", FIELD, 87, 71, 121, 14},
    {IDC_PROS, ControlClass::Edit, "", FIELD, 278, 71, 120, 14},
    {IDC_DUMP, ControlClass::Button, "Dump", PUSH_BUTTON, 347, 178, 50, 32},
    {IDC_SPI_ENABLE, ControlClass::Button, "SPI Flash Enable", CHECK_BOX, 335, 46, 65, 10},
    {NO_ID, ControlClass::Static, "Led CFG:", LABEL, 223, 46, 30, 8},
    {IDC_LED, ControlClass::Edit, "", FIELD, 278, 45, 47, 14},
    {IDC_SAVE_CFG, ControlClass::Button, "Save CFG", PUSH_BUTTON, 347, 224, 50, 14},
    {IDC_MESSAGE, ControlClass::Edit, "", MESSAGE_AREA, 7, 122, 174, 168},
    {NO_ID, ControlClass::Button, "Configuration", GROUP_BOX, 7, 31, 405, 90},
    {IDC_RESULT_PICTURE, ControlClass::Static, "", PICTURE, 187, 134, 148, 140},
    {IDC_MODE_EFUSE, ControlClass::Button, "Efuse", FIRST_RADIO, 307, 17, 34, 10},
    {IDC_MODE_SPI, ControlClass::Button, "SPI", NEXT_RADIO, 356, 18, 27, 10},
};

}  // namespace

DialogTemplate MakeEfuseDialogTemplate() {
  DialogTemplate tmpl;
  tmpl.caption = EFUSE_DIALOG_CAPTION;
  tmpl.fontName = "MS Shell Dlg";
  tmpl.fontPointSize = 8;
  tmpl.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | DS_MODALFRAME | DS_SHELLFONT;
  tmpl.exStyle = WS_EX_APPWINDOW;
  tmpl.cx = 419;
  tmpl.cy = 297;
  for (const Item& item : kItems) {
    DialogItemTemplate control;
    control.id = item.id;
    control.cls = item.cls;
    control.text = item.text;
    control.style = item.style;
    control.x = item.x;
    control.y = item.y;
    control.cx = item.cx;
    control.cy = item.cy;
    tmpl.items.push_back(control);
  }
  return tmpl;
}

void RegisterEfuseDialogTemplate() {
  mfc::ResourceRegistry::Instance().AddDialog(IDD_KD5510EFUSE_DIALOG, MakeEfuseDialogTemplate());
}

}  // namespace kd5510
