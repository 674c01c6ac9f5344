/*
 * Asks an X server about its windows, pixels and selected text over one connection held for the
 * object's lifetime. TopLevels, Name, TransientFor and Geometry are single queries, and the two
 * window waits repeat them until the answer fits or time runs out. Callers check Open() first,
 * because several queries use the connection without testing it.
 */
#include "tests/support/display/x_screen.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <thread>

namespace kd5510::testing {

namespace {

constexpr std::chrono::milliseconds kPoll{20};

// A window that went away between two questions is an answer, not a fault.
int IgnoreErrors(Display*, XErrorEvent*) { return 0; }

}  // namespace

XScreen::XScreen(const std::string& display) {
  // Xlib's default handler ends the process on a protocol error such as BadWindow. The handler is
  // process-wide, so it also covers other connections and stays after this object is gone.
  XSetErrorHandler(IgnoreErrors);
  display_ = XOpenDisplay(display.c_str());
}

XScreen::~XScreen() {
  if (display_ != nullptr) XCloseDisplay(display_);
}

std::vector<XWindowId> XScreen::TopLevels() {
  std::vector<XWindowId> out;
  if (display_ == nullptr) return out;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  if (!XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count)) return out;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes a;
    // A child that vanished since XQueryTree makes this call return 0 and is left out, like an
    // unmapped one.
    if (XGetWindowAttributes(display_, children[i], &a) && a.map_state == IsViewable) {
      out.push_back(children[i]);
    }
  }
  if (children != nullptr) XFree(children);
  return out;
}

std::string XScreen::Name(XWindowId window) {
  XTextProperty text;
  if (!XGetWMName(display_, window, &text) || text.value == nullptr) return "";
  // The length comes from nitems and the bytes are copied as they are, with no conversion from the
  // property's encoding.
  std::string name(reinterpret_cast<char*>(text.value), text.nitems);
  XFree(text.value);
  return name;
}

XWindowId XScreen::TransientFor(XWindowId window) {
  Window owner = 0;
  return XGetTransientForHint(display_, window, &owner) ? owner : 0;
}

std::optional<ScreenRect> XScreen::Geometry(XWindowId window) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(display_, window, &a) || a.map_state != IsViewable) return std::nullopt;
  int x = 0, y = 0;
  Window child = 0;
  // The attributes give a position relative to the parent window, so the window's own origin (0,
  // 0) is translated into root coordinates instead.
  XTranslateCoordinates(display_, window, DefaultRootWindow(display_), 0, 0, &x, &y, &child);
  return ScreenRect{x, y, a.width, a.height};
}

std::vector<std::uint32_t> XScreen::Cardinals(XWindowId window, const char* property) {
  std::vector<std::uint32_t> out;
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom atom = XInternAtom(display_, property, False);
  // The length limit counts 32-bit units, so 1 << 20 allows 4 MiB. A property that is missing or
  // not of type CARDINAL reports no items, and the result is empty.
  if (XGetWindowProperty(display_, window, atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count,
                         &after, &data) != Success ||
      data == nullptr) {
    return out;
  }
  if (format == 32) {
    // Xlib hands 32-bit items over as longs.
    const unsigned long* items = reinterpret_cast<const unsigned long*>(data);
    // Indexing by long matters where long has 64 bits: the items then lie 8 bytes apart, and the
    // cast keeps the low 32 bits of each.
    for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<std::uint32_t>(items[i]));
  }
  XFree(data);
  return out;
}

XWindowId XScreen::WaitForWindow(const std::string& name, XWindowId owner,
                                 std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (display_ != nullptr) {
    for (XWindowId w : TopLevels()) {
      // TopLevels runs from the bottom of the stack up, so of several matches the lowest window is
      // returned.
      if (Name(w) == name && (owner == 0 || TransientFor(w) == owner)) return w;
    }
    if (std::chrono::steady_clock::now() >= deadline) return 0;
    std::this_thread::sleep_for(kPoll);
  }
  return 0;
}

bool XScreen::WaitGone(XWindowId window, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (display_ != nullptr) {
    // Geometry gives nullopt for an unmapped window as well as a destroyed one, so either ends the
    // wait.
    if (!Geometry(window)) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPoll);
  }
  return false;
}

ScreenPixels XScreen::Capture(const ScreenRect& rect) {
  ScreenPixels out;
  // The rectangle must lie wholly on the screen; otherwise the server refuses with an error, the
  // image is null and the caller gets a 0 by 0 result.
  XImage* image = XGetImage(display_, DefaultRootWindow(display_), rect.x, rect.y,
                            static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height), AllPlanes,
                            ZPixmap);
  if (image == nullptr) return out;
  out.width = rect.width;
  out.height = rect.height;
  for (int y = 0; y < rect.height; ++y) {
    for (int x = 0; x < rect.width; ++x) {
      // The mask drops whatever lies above the 24 colour bits. Pushing row by row gives the order
      // At() relies on: with width 10, pixel (3, 2) is item 23.
      out.rgb.push_back(static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFF);
    }
  }
  XDestroyImage(image);
  return out;
}

std::optional<std::string> XScreen::SelectedText() {
  if (display_ == nullptr) return std::nullopt;
  // A selection is delivered as a property on a window of the requester, so this one is made for
  // that purpose and is never mapped.
  Window me = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  const Atom target = XInternAtom(display_, "UTF8_STRING", False);
  const Atom into = XInternAtom(display_, "KD_SELECTION", False);
  XConvertSelection(display_, XA_PRIMARY, target, into, me, CurrentTime);
  XFlush(display_);
  std::optional<std::string> text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    // This check does not block as XNextEvent would, so the five-second limit holds even if the
    // selection's owner never replies.
    if (XCheckTypedWindowEvent(display_, me, SelectionNotify, &event)) {
      // None means there is no owner or it could not supply UTF-8 text, and the result stays
      // nullopt.
      if (event.xselection.property != None) {
        Atom type = 0;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(display_, me, into, 0, 1 << 16, True, AnyPropertyType, &type, &format, &count,
                               &after, &data) == Success &&
            data != nullptr) {
          text = std::string(reinterpret_cast<char*>(data), count);
          XFree(data);
        }
      }
      break;
    }
    std::this_thread::sleep_for(kPoll);
  }
  XDestroyWindow(display_, me);
  XFlush(display_);
  return text;
}

bool XScreen::SendCloseRequest(XWindowId window) {
  if (display_ == nullptr) return false;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the event to the client that created the window.
  // A true result means only that it was sent; WaitGone tells whether the window closed.
  const Status sent = XSendEvent(display_, window, False, NoEventMask, &event);
  XFlush(display_);
  return sent != 0;
}

}  // namespace kd5510::testing
