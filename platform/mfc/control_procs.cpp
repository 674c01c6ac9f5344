// The built-in behaviour of each window class: what the window system's own
// window procedures do with the messages the framework and the tool send.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "platform/mfc/misuse.h"
#include "platform/mfc/win_styles.h"
#include "platform/mfc/window_core.h"

namespace kd5510::mfc {
namespace {

// The limit stored when EM_LIMITTEXT asks for 0.
constexpr UINT kMaxEditLimit = 0x7FFFFFFE;

// Capacity counts the ending NUL and the result does not: "hello" into 4 bytes gives "hel" and
// returns 3. A capacity of 0 must leave early, since capacity - 1 would wrap to a huge number.
LRESULT CopyText(const std::string& text, WPARAM capacity, LPARAM buffer) {
  if (capacity == 0 || buffer == 0) return 0;
  const std::size_t n = std::min<std::size_t>(text.size(), capacity - 1);
  char* out = reinterpret_cast<char*>(buffer);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return static_cast<LRESULT>(n);
}

const char* TextArg(LPARAM lParam) {
  return lParam == 0 ? "" : reinterpret_cast<const char*>(lParam);
}

LRESULT DialogProc(WindowObject& w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    // Posted and not dispatched, so this returns before the cancel command has run.
    case WM_CLOSE:
      // A dialog closes the way its cancel command does.
      w.owner->Post(QueuedMessage{w.hwnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0});
      return 0;
    case WM_SETICON: {
      HICON icon = reinterpret_cast<HICON>(lParam);
      // A reference, so the slot that is read for the old icon is the one written. Any wParam but
      // ICON_BIG means the small icon.
      HICON& slot = wParam == ICON_BIG ? w.bigIcon : w.smallIcon;
      HICON previous = slot;
      slot = icon;
      Publish(w);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON:
      return reinterpret_cast<LRESULT>(wParam == ICON_BIG ? w.bigIcon : w.smallIcon);
    case DM_GETDEFID:
      // 0 means no default button is set; otherwise the id is in the low word and DC_HASDEFID in
      // the high word.
      return w.defaultId == 0 ? 0 : static_cast<LRESULT>(MAKEWPARAM(static_cast<WORD>(w.defaultId), DC_HASDEFID));
    case DM_SETDEFID: {
      // Gives the default look to the push button with the new id and takes it from the others,
      // publishing only buttons that change. An id that no push button has leaves none with that
      // look but is still stored.
      for (HWND child : w.children) {
        std::shared_ptr<WindowObject> c = FindWindowObject(child);
        if (!c || !IsPushButton(*c)) continue;
        const DWORD type = c->id == static_cast<int>(wParam) ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON;
        if ((c->style & BS_TYPEMASK) != type) {
          c->style = (c->style & ~BS_TYPEMASK) | type;
          Publish(*c);
        }
      }
      w.defaultId = static_cast<int>(wParam);
      return TRUE;
    }
    case WM_PAINT:
      // The default painting draws the dialog's own face, no icon.
      w.painted.clear();
      Publish(w);
      return 0;
    case WM_ICONERASEBKGND:
      return TRUE;
    case WM_SYSCOMMAND:
      if (wParam == SC_MINIMIZE || wParam == SC_RESTORE) {
        if (wParam == SC_MINIMIZE) {
          w.style |= WS_MINIMIZE;
        } else {
          w.style &= ~WS_MINIMIZE;
        }
        Publish(w);
        w.owner->Invalidate(w.hwnd);
      } else if (wParam == SC_CLOSE) {
        // Sent through Dispatch as a message of its own, instead of running the WM_CLOSE case
        // directly.
        Dispatch(w, WM_CLOSE, 0, 0);
      }
      return 0;
    case WM_DEVICECHANGE:
      return TRUE;
    default:
      return 0;
  }
}

LRESULT EditProc(WindowObject& w, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case EM_LIMITTEXT:
      // The limit is only stored here; WM_SETTEXT does not cut a text to it.
      w.textLimit = wParam == 0 ? kMaxEditLimit : static_cast<UINT>(wParam);
      Publish(w);
      return 0;
    case EM_GETLIMITTEXT:
      return w.textLimit;
    default:
      return 0;
  }
}

LRESULT ButtonProc(WindowObject& w, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case BM_GETCHECK:
      return w.check;
    case BM_SETCHECK:
      if (IsPushButton(w)) return 0;
      // Sets this button alone and sends no notification. Clearing the rest of a radio group is
      // done by UserClick.
      w.check = static_cast<int>(wParam);
      Publish(w);
      return 0;
    case BM_CLICK:
      UserClick(w);
      return 0;
    default:
      return 0;
  }
}

// index must be from 0 to the number of entries; the callers see to that. With entry 1 selected,
// an insert at 0 moves the selection to 2, while -1 for no selection stays as it is.
int InsertItem(WindowObject& w, int index, std::string text) {
  w.items.insert(w.items.begin() + index, std::move(text));
  if (w.selection >= index) ++w.selection;  // the selected entry stays selected
  Publish(w);
  return index;
}

LRESULT ComboProc(WindowObject& w, UINT message, WPARAM wParam, LPARAM lParam) {
  const int count = static_cast<int>(w.items.size());
  // Going through the signed type keeps a wParam of -1 as -1, which the cases below read as no
  // selection or as the end of the list.
  const int index = static_cast<int>(static_cast<INT_PTR>(wParam));
  switch (message) {
    case CB_GETCOUNT:
      return count;
    case CB_GETCURSEL:
      return w.selection;
    case CB_SETCURSEL:
      // Passing -1 is how a selection is cleared, and it returns CB_ERR like any index out of
      // range.
      if (index < 0 || index >= count) {
        w.selection = CB_ERR;
        w.text.clear();
        Publish(w);
        return CB_ERR;
      }
      w.selection = index;
      w.text = w.items[index];
      Publish(w);
      return index;
    case CB_GETLBTEXT:
      if (index < 0 || index >= count) return CB_ERR;
      // No capacity comes with this message, so the caller's buffer must hold the CB_GETLBTEXTLEN
      // result plus one byte for the NUL.
      std::memcpy(reinterpret_cast<char*>(lParam), w.items[index].c_str(), w.items[index].size() + 1);
      return static_cast<LRESULT>(w.items[index].size());
    case CB_GETLBTEXTLEN:
      if (index < 0 || index >= count) return CB_ERR;
      return static_cast<LRESULT>(w.items[index].size());
    case CB_ADDSTRING: {
      std::string text = TextArg(lParam);
      int at = count;
      if (w.style & CBS_SORT) {
        // Finds the place after all entries that compare equal without regard to case: adding
        // "BETA" to "Alpha", "beta" gives position 2. The search relies on the entries already
        // being in this order.
        at = static_cast<int>(std::upper_bound(w.items.begin(), w.items.end(), text,
                                               [](const std::string& a, const std::string& b) {
                                                 return strcasecmp(a.c_str(), b.c_str()) < 0;
                                               }) -
                              w.items.begin());
      }
      return InsertItem(w, at, std::move(text));
    }
    case CB_INSERTSTRING:
      // An index equal to count is allowed and appends, as a negative one does.
      if (index > count) return CB_ERR;
      return InsertItem(w, index < 0 ? count : index, TextArg(lParam));
    case CB_DELETESTRING:
      if (index < 0 || index >= count) return CB_ERR;
      w.items.erase(w.items.begin() + index);
      // Keeps the selection on the same entry: with 2 selected, deleting 0 makes it 1. Deleting
      // the selected entry itself leaves nothing selected, but w.text keeps its value.
      if (w.selection == index) {
        w.selection = CB_ERR;
      } else if (w.selection > index) {
        --w.selection;
      }
      Publish(w);
      // count was taken before the erase, so this is the number of entries left.
      return count - 1;
    case CB_RESETCONTENT:
      w.items.clear();
      w.selection = CB_ERR;
      w.text.clear();
      Publish(w);
      return 0;
    default:
      return 0;
  }
}

LRESULT StaticProc(WindowObject& w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case STM_SETIMAGE: {
      if (wParam != IMAGE_BITMAP) {
        ReportMisuse("a static control shows bitmaps only");
        return 0;
      }
      if ((w.style & SS_TYPEMASK) != SS_BITMAP) {
        ReportMisuse("STM_SETIMAGE on static " + std::to_string(w.id) + " without SS_BITMAP");
        return 0;
      }
      HBITMAP bitmap = reinterpret_cast<HBITMAP>(lParam);
      // A refused handle returns before anything in the window changes, so the old bitmap stays
      // shown. A null handle skips the check and removes the picture.
      if (bitmap != nullptr && !MarkBitmapShown(bitmap, true)) {
        ReportMisuse("STM_SETIMAGE with a handle that is not a bitmap");
        return 0;
      }
      HBITMAP previous = w.bitmap;
      if (previous != nullptr) MarkBitmapShown(previous, false);
      w.bitmap = bitmap;
      Publish(w);
      return reinterpret_cast<LRESULT>(previous);
    }
    case STM_GETIMAGE:
      return wParam == IMAGE_BITMAP ? reinterpret_cast<LRESULT>(w.bitmap) : 0;
    default:
      return 0;
  }
}

}  // namespace

// Text messages are answered here for every class, since captions and control texts share w.text.
// The rest goes to the procedure of the window's class, where an unknown message gives 0.
LRESULT DefaultWindowProc(WindowObject& w, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETTEXT:
      w.text = TextArg(lParam);
      Publish(w);
      return TRUE;
    case WM_GETTEXT:
      return CopyText(w.text, wParam, lParam);
    case WM_GETTEXTLENGTH:
      return static_cast<LRESULT>(w.text.size());
    case WM_DESTROY:
      return 0;
    default:
      break;
  }
  switch (w.cls) {
    case ControlClass::Dialog: return DialogProc(w, message, wParam, lParam);
    case ControlClass::Edit: return EditProc(w, message, wParam, lParam);
    case ControlClass::Button: return ButtonProc(w, message, wParam, lParam);
    case ControlClass::ComboBox: return ComboProc(w, message, wParam, lParam);
    case ControlClass::Static: return StaticProc(w, message, wParam, lParam);
  }
  return 0;
}

// Does what a user's click does: checks that the control can take it, moves the focus, changes the
// check state, then notifies the parent. The state changes before the notification, so a handler
// that reads the button sees the new value.
void UserClick(WindowObject& w) {
  WindowObject* top = TopLevelOf(w);
  if (top == nullptr || (w.style & WS_DISABLED) || !(w.style & WS_VISIBLE) ||
      (top->style & WS_DISABLED)) {
    return;  // a grey or hidden control takes no clicks
  }
  if (w.cls != ControlClass::Button || (w.style & BS_TYPEMASK) == BS_GROUPBOX) return;
  if (top->focus != w.hwnd) {
    top->focus = w.hwnd;
    Publish(*top);
  }
  switch (w.style & BS_TYPEMASK) {
    case BS_AUTOCHECKBOX:
      // Anything but checked becomes checked, so a third state set by BM_SETCHECK also goes to
      // checked.
      w.check = w.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
      Publish(w);
      break;
    case BS_AUTO3STATE:
      // Cycles 0, 1, 2 and back to 0: unchecked, checked, indeterminate.
      w.check = (w.check + 1) % 3;
      Publish(w);
      break;
    case BS_AUTORADIOBUTTON:
      // The clicked button gets its own check in this loop too, so RadioGroupOf has to include it.
      // Members already in the right state are not published again.
      for (HWND member : RadioGroupOf(w)) {
        std::shared_ptr<WindowObject> radio = FindWindowObject(member);
        const int check = member == w.hwnd ? BST_CHECKED : BST_UNCHECKED;
        if (radio && radio->check != check) {
          radio->check = check;
          Publish(*radio);
        }
      }
      break;
    // Push buttons and the styles that are not automatic keep their check value; for them the
    // click is only the focus change and the notification.
    default:
      break;
  }
  // The parent is looked up by handle and may be gone, in which case the click ends without a
  // notification.
  std::shared_ptr<WindowObject> parent = FindWindowObject(w.parent);
  if (parent && parent->alive) {
    Dispatch(*parent, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(w.id), BN_CLICKED),
             reinterpret_cast<LPARAM>(w.hwnd));
  }
}

}  // namespace kd5510::mfc
