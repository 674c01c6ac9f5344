/*
 * Turns a framework window snapshot into one wx widget and keeps the two in step in both
 * directions. The constructor picks the kind, creates the widget, binds its events and applies the
 * first snapshot; later snapshots go through Apply, which compares them with last_ to find what
 * changed. Input runs the other way: the bound handlers post it to the framework and the result
 * shows up in a later snapshot. Typed text is also queued in typed_, which ApplyText uses to tell
 * an echo of typing from a text the program set.
 */
#include "platform/mfc/wx/control_view.h"

#include <wx/bmpbuttn.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/statbmp.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "platform/mfc/win_messages.h"
#include "platform/mfc/win_styles.h"
#include "platform/mfc/wx/framework_input.h"
#include "platform/mfc/wx/pictures.h"

namespace kd5510::mfc::wx {

namespace {

// The framework keeps an edit's lines ending CR LF; the toolkit shows LF.
std::string ToShown(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return out;
}

// Inverse of ToShown for multi-line fields: each LF gets a CR before it, so "a\nb" becomes
// "a\r\nb". Single-line text passes unchanged.
std::string FromShown(const std::string& text, bool multiline) {
  if (!multiline) return text;
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

wxString Utf8(const std::string& text) { return wxString::FromUTF8(text.c_str()); }

}  // namespace

// The button and static types are numbers within the style, not separate flags, so they are masked
// out and compared whole. DialogFrame::ApplyControl calls this again for each later snapshot and
// rebuilds the view when the kind differs.
ControlKind KindOf(const WindowSnapshot& c) {
  switch (c.cls) {
    case ControlClass::Button:
      switch (c.style & BS_TYPEMASK) {
        case BS_CHECKBOX:
        case BS_AUTOCHECKBOX:
        case BS_3STATE:
        case BS_AUTO3STATE: return ControlKind::CheckBox;
        case BS_RADIOBUTTON:
        case BS_AUTORADIOBUTTON: return ControlKind::RadioButton;
        case BS_GROUPBOX: return ControlKind::GroupBox;
        default: return ControlKind::PushButton;
      }
    case ControlClass::Edit: return ControlKind::Edit;
    case ControlClass::ComboBox: return ControlKind::ComboBox;
    case ControlClass::Static: {
      const DWORD type = c.style & SS_TYPEMASK;
      return type == SS_BITMAP || type == SS_ICON ? ControlKind::Picture : ControlKind::Label;
    }
    case ControlClass::Dialog: break;
  }
  return ControlKind::Label;
}

// last_ is filled before the body runs because Create reads it. Apply then sees a snapshot equal
// to last_, and only first_ makes it push the default button, text limit, entries and picture to
// the new widget.
ControlView::ControlView(wxWindow* parent, const WindowSnapshot& control, const wxRect& rect,
                         WindowTrace& trace)
    : kind_(KindOf(control)), trace_(trace), hwnd_(control.hwnd), rect_(rect), last_(control) {
  Create(parent, rect);
  BindInput();
  Apply(control);
}

ControlView::~ControlView() {
  // The event handlers capture this, so the widget must not outlive the view. The view in turn has
  // to go before the wx parent, which deletes its remaining children itself.
  if (widget_ != nullptr) widget_->Destroy();
}

void ControlView::Create(wxWindow* parent, const wxRect& rect) {
  const WindowSnapshot& c = last_;
  const wxString text = Utf8(c.text);
  const bool border = (c.style & WS_BORDER) != 0;
  switch (kind_) {
    case ControlKind::PushButton:
      widget_ = new wxButton(parent, wxID_ANY, text, rect.GetPosition(), rect.GetSize());
      break;
    case ControlKind::CheckBox:
      widget_ = new wxCheckBox(parent, wxID_ANY, text, rect.GetPosition(), rect.GetSize());
      break;
    case ControlKind::RadioButton:
      // wxRB_GROUP starts a new group and later radio buttons without it join that group, so the
      // creation order decides which buttons exclude each other.
      widget_ = new wxRadioButton(parent, wxID_ANY, text, rect.GetPosition(), rect.GetSize(),
                                  (c.style & WS_GROUP) ? wxRB_GROUP : 0);
      break;
    case ControlKind::GroupBox:
      widget_ = new wxStaticBox(parent, wxID_ANY, text, rect.GetPosition(), rect.GetSize());
      break;
    case ControlKind::Edit: {
      long style = border ? 0 : wxBORDER_NONE;
      if (c.style & ES_MULTILINE) style |= wxTE_MULTILINE;
      if (c.style & ES_READONLY) style |= wxTE_READONLY;
      widget_ = new wxTextCtrl(parent, wxID_ANY, "", rect.GetPosition(), rect.GetSize(), style);
      break;
    }
    case ControlKind::ComboBox: {
      // The low two bits hold the combo box type as a number: CBS_DROPDOWNLIST (3) gives a
      // read-only field, while CBS_DROPDOWN (2) gives one that can be typed in.
      const long style = (c.style & 0x3) == CBS_DROPDOWNLIST ? wxCB_READONLY : wxCB_DROPDOWN;
      auto* combo = new wxComboBox(parent, wxID_ANY, "", rect.GetPosition(), wxDefaultSize, 0,
                                   nullptr, style);
      // The template's height is the dropped-down list's; the field keeps its own.
      rect_.SetHeight(combo->GetBestSize().GetHeight());
      combo->SetSize(rect_);
      widget_ = combo;
      break;
    }
    case ControlKind::Label: {
      // Without wxST_NO_AUTORESIZE a later SetLabel would resize the label to its text and lose
      // the template's rectangle, and with it the centring or right alignment.
      long style = wxST_NO_AUTORESIZE;
      const DWORD type = c.style & SS_TYPEMASK;
      if (type == SS_CENTER) style |= wxALIGN_CENTRE_HORIZONTAL;
      if (type == SS_RIGHT) style |= wxALIGN_RIGHT;
      widget_ = new wxStaticText(parent, wxID_ANY, text, rect.GetPosition(), rect.GetSize(), style);
      break;
    }
    case ControlKind::Picture:
      widget_ = new wxStaticBitmap(parent, wxID_ANY, wxNullBitmap, rect.GetPosition(), rect.GetSize());
      break;
  }
  // rect_ rather than rect, since the combo box case has replaced the height.
  widget_->SetMinSize(rect_.GetSize());
  widget_->SetSize(rect_);
}

void ControlView::BindInput() {
  switch (kind_) {
    case ControlKind::PushButton:
      widget_->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { ClickButton(hwnd_); });
      break;
    case ControlKind::CheckBox:
      widget_->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) { ClickButton(hwnd_); });
      break;
    case ControlKind::RadioButton:
      widget_->Bind(wxEVT_RADIOBUTTON, [this](wxCommandEvent&) { ClickButton(hwnd_); });
      break;
    case ControlKind::Edit:
      widget_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) { UserText(e.GetString()); });
      break;
    case ControlKind::ComboBox:
      widget_->Bind(wxEVT_COMBOBOX, [this](wxCommandEvent& e) {
        // The field now shows the entry; the framework sets it itself.
        typed_.clear();
        SelectedEntry(hwnd_, e.GetSelection());
      });
      widget_->Bind(wxEVT_TEXT, [this](wxCommandEvent& e) {
        auto* combo = static_cast<wxComboBox*>(widget_);
        if (combo->GetSelection() != wxNOT_FOUND && combo->GetString(combo->GetSelection()) == e.GetString()) {
          return;  // the entry just picked, not typing
        }
        UserText(e.GetString());
      });
      break;
    default:
      break;
  }
  // Focus that SetFocusQuietly is showing came from the framework and is not sent back to it. Skip
  // lets the toolkit do its own focus handling as well.
  widget_->Bind(wxEVT_SET_FOCUS, [this](wxFocusEvent& e) {
    if (!quietFocus_) FocusMoved(hwnd_);
    e.Skip();
  });
}

void ControlView::UserText(const wxString& shown) {
  const std::string text = FromShown(shown.utf8_string(), (last_.style & ES_MULTILINE) != 0);
  // Queued in the framework's form, with CR LF in multi-line fields, because ApplyText compares it
  // with snapshot text before ToShown strips the CRs.
  typed_.push_back(text);
  TypedText(hwnd_, text);
}

// With id 7 and entries A and B the line reads "entries 7 2 A|B"; an empty list gives "entries 7
// 0".
void ControlView::TraceEntries() {
  if (!trace_.Enabled()) return;
  // As the list holds them now, read back from the widget.
  auto* combo = static_cast<wxComboBox*>(widget_);
  std::string line = "entries " + std::to_string(last_.id) + " " + std::to_string(combo->GetCount());
  for (unsigned i = 0; i < combo->GetCount(); ++i) line += (i == 0 ? " " : "|") + combo->GetString(i).utf8_string();
  trace_.Line(line);
}

void ControlView::SetFocusQuietly() {
  quietFocus_ = true;
  widget_->SetFocus();
  quietFocus_ = false;
}

// Example: the operator types "a", then "ab", so typed_ holds both. A snapshot with "a" removes
// the first and returns, leaving "ab" in the field; the snapshot with "ab" empties the queue and
// finds the field already right. A snapshot with "x" instead matches nothing at the front, drops
// the queue and is shown.
void ControlView::ApplyText(const std::string& text) {
  if (!typed_.empty()) {
    if (typed_.front() == text) {
      typed_.pop_front();
      if (!typed_.empty()) return;  // newer typing is on its way
    } else {
      typed_.clear();  // the program set a text of its own
    }
  }
  const wxString shown = Utf8(ToShown(text));
  switch (kind_) {
    case ControlKind::Edit: {
      auto* edit = static_cast<wxTextCtrl*>(widget_);
      // Rewriting an equal text would move the operator's insertion point. ChangeValue, unlike
      // SetValue, sends no wxEVT_TEXT, so a text from the framework does not return through
      // UserText as typing.
      if (edit->GetValue() == shown) return;
      edit->ChangeValue(shown);
      if (last_.style & ES_MULTILINE) edit->ShowPosition(edit->GetLastPosition());
      return;
    }
    case ControlKind::ComboBox: {
      auto* combo = static_cast<wxComboBox*>(widget_);
      if (combo->GetValue() != shown) combo->ChangeValue(shown);
      return;
    }
    case ControlKind::Picture:
      return;
    default:
      if (widget_->GetLabel() != shown) widget_->SetLabel(shown);
  }
}

void ControlView::ApplyPicture(const WindowSnapshot& control) {
  auto* picture = static_cast<wxStaticBitmap*>(widget_);
  // The picture is unchanged when both snapshots have none or both name the same resource. The
  // presence test comes first, so last_.bitmap is only dereferenced when it holds a value.
  const bool same = !first_ && last_.bitmap.has_value() == control.bitmap.has_value() &&
                    (!control.bitmap || last_.bitmap->resourceId == control.bitmap->resourceId);
  if (same) return;
  if (!control.bitmap) {
    picture->SetBitmap(wxNullBitmap);
    return;
  }
  std::optional<wxImage> image = LoadBitmapImage(control.bitmap->resourceId);
  // A picture that cannot be loaded leaves the earlier one in place. Apply still records the
  // snapshot, so the same number is not tried again on the next one.
  if (!image) return;
  picture->SetBitmap(wxBitmap(CentredInto(*image, rect_.GetWidth(), rect_.GetHeight())));
  picture->SetSize(rect_);
}

// Every comparison here is against the previous snapshot, so last_ and first_ may change only at
// the end. The text goes first because ApplyText works for nearly all kinds alike.
void ControlView::Apply(const WindowSnapshot& control) {
  ApplyText(control.text);
  switch (kind_) {
    case ControlKind::CheckBox:
      // The widget has two states, so a three-state box that is indeterminate shows as unchecked.
      static_cast<wxCheckBox*>(widget_)->SetValue(control.check == BST_CHECKED);
      break;
    case ControlKind::RadioButton:
      // Only the checked button is set; turning it on makes the toolkit clear the others in its
      // group.
      if (control.check == BST_CHECKED) static_cast<wxRadioButton*>(widget_)->SetValue(true);
      break;
    case ControlKind::PushButton:
      // SetDefault is called only when the button becomes the default one, not on each snapshot
      // that still says so.
      if ((control.style & BS_TYPEMASK) == BS_DEFPUSHBUTTON &&
          (first_ || (last_.style & BS_TYPEMASK) != BS_DEFPUSHBUTTON)) {
        static_cast<wxButton*>(widget_)->SetDefault();
      }
      break;
    case ControlKind::Edit:
      // A multi-line field has no typing limit in the toolkit; the
      // framework cuts what reaches it.
      if (!(control.style & ES_MULTILINE) && (first_ || control.textLimit != last_.textLimit)) {
        static_cast<wxTextCtrl*>(widget_)->SetMaxLength(control.textLimit);
      }
      break;
    case ControlKind::ComboBox: {
      auto* combo = static_cast<wxComboBox*>(widget_);
      if (first_ || control.items != last_.items) {
        wxArrayString items;
        for (const std::string& item : control.items) items.Add(Utf8(item));
        // Replacing the list can disturb the field, so its text is saved before Set and put back
        // after it.
        const wxString field = combo->GetValue();
        combo->Set(items);
        combo->ChangeValue(field);
        TraceEntries();
      }
      // A selection at or past the end of the list changes no entry. SetSelection also rewrites
      // the field, so the snapshot's text is written after it.
      if (control.selection != combo->GetSelection()) {
        if (control.selection >= 0 && control.selection < static_cast<int>(combo->GetCount())) {
          combo->SetSelection(control.selection);
        } else if (control.selection < 0) {
          combo->SetSelection(wxNOT_FOUND);
        }
        combo->ChangeValue(Utf8(control.text));
      }
      break;
    }
    case ControlKind::Picture:
      ApplyPicture(control);
      break;
    default:
      break;
  }
  widget_->Enable((control.style & WS_DISABLED) == 0);
  widget_->Show((control.style & WS_VISIBLE) != 0);
  last_ = control;
  first_ = false;
}

}  // namespace kd5510::mfc::wx
