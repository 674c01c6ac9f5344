/*
 * Shows a framework message box through wxMessageDialog and translates the button pressed back
 * into the framework's answer. ButtonsOf supplies both the wx buttons and the answer for each, so
 * the two stay matched; ShowModalBox blocks until the operator answers and traces the box before
 * and the answer after.
 */
#include "platform/mfc/wx/modal_box.h"

#include <string>

#include <wx/msgdlg.h>

#include "platform/mfc/message_box.h"
#include "platform/mfc/win_styles.h"

namespace kd5510::mfc::wx {

namespace {

// Which buttons a box of this type offers, and what each answers.
struct BoxButtons {
  long style;
  int yes, no, ok, cancel;  // answers for wxID_YES, wxID_NO, wxID_OK, wxID_CANCEL
  const char* yesLabel = nullptr;
  const char* noLabel = nullptr;
  const char* okLabel = nullptr;
};

// A zero answer marks a button the box lacks. For MB_RETRYCANCEL the OK button is labelled
// "Retry", so wxID_OK comes back as IDRETRY and wxID_CANCEL as IDCANCEL.
BoxButtons ButtonsOf(UINT type) {
  switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {wxOK | wxCANCEL, 0, 0, IDOK, IDCANCEL};
    case MB_ABORTRETRYIGNORE:
      return {wxYES_NO | wxCANCEL, IDABORT, IDRETRY, 0, IDIGNORE, "Abort", "Retry", nullptr};
    case MB_YESNOCANCEL: return {wxYES_NO | wxCANCEL, IDYES, IDNO, 0, IDCANCEL};
    case MB_YESNO: return {wxYES_NO, IDYES, IDNO, 0, 0};
    case MB_RETRYCANCEL: return {wxOK | wxCANCEL, 0, 0, IDRETRY, IDCANCEL, nullptr, nullptr, "Retry"};
    default: return {wxOK, 0, 0, IDOK, 0};
  }
}

long IconStyle(UINT type) {
  // Icon types are numbers in a masked field, and MB_ICONEXCLAMATION shares bits with the error
  // and question icons, so testing single bits would confuse them. wxICON_NONE keeps the toolkit
  // from choosing an icon of its own.
  switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return wxICON_ERROR;
    case MB_ICONQUESTION: return wxICON_QUESTION;
    case MB_ICONEXCLAMATION: return wxICON_WARNING;
    case MB_ICONINFORMATION: return wxICON_INFORMATION;
    default: return wxICON_NONE;
  }
}

}  // namespace

int ShowModalBox(wxWindow* owner, const MessageBoxRecord& box, WindowTrace& trace) {
  const BoxButtons buttons = ButtonsOf(box.type);
  wxMessageDialog dialog(owner, wxString::FromUTF8(box.text.c_str()),
                         wxString::FromUTF8(box.caption.c_str()),
                         buttons.style | IconStyle(box.type) | wxCENTRE);
  if (buttons.yesLabel != nullptr) dialog.SetYesNoLabels(buttons.yesLabel, buttons.noLabel);
  if (buttons.okLabel != nullptr) dialog.SetOKCancelLabels(buttons.okLabel, "Cancel");
  trace.Line("box " + box.caption + "|" + box.text);
  // Stands as the answer if ShowModal returns an id not listed below.
  int answer = FirstButtonOf(box.type);
  switch (dialog.ShowModal()) {
    case wxID_YES: answer = buttons.yes; break;
    case wxID_NO: answer = buttons.no; break;
    case wxID_OK: answer = buttons.ok; break;
    case wxID_CANCEL:
      // A box without a cancel button closed by its close box or Escape
      // answers as its only button does.
      answer = buttons.cancel != 0 ? buttons.cancel : FirstButtonOf(box.type);
      break;
    default: break;
  }
  trace.Line("answer " + std::to_string(answer));
  return answer;
}

}  // namespace kd5510::mfc::wx
