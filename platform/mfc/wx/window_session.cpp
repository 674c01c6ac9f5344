/*
 * Runs the program's body on a second thread while the calling thread runs the wx event loop.
 * RunWindowed first checks the display, starts the toolkit and installs a WxBackend for the body
 * to work through; when the body returns, the loop is told to end and everything is taken down in
 * order.
 */
#include "platform/mfc/wx/window_session.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>

#include "platform/mfc/backend.h"
#include "platform/mfc/wx/compact_style.h"
#include "platform/mfc/wx/wx_backend.h"

namespace kd5510::mfc::wx {

namespace {

class WindowApp : public wxApp {
 public:
  // Skips wxApp's own OnInit, which would parse the command line as toolkit options.
  bool OnInit() override { return true; }
};

// A toolkit assertion is reported on stderr; its own box would stop the
// operator's window behind a question about the toolkit's internals.
void ReportAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                     const wxString& msg) {
  std::fprintf(stderr, "window: toolkit assertion %s(%d) in %s: %s %s\n", file.utf8_str().data(), line,
               func.utf8_str().data(), cond.utf8_str().data(), msg.utf8_str().data());
}

}  // namespace

bool DisplayAvailable(std::string* why) {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') {
    *why = "DISPLAY is not set";
    return false;
  }
  Display* display = XOpenDisplay(name);
  if (display == nullptr) {
    *why = std::string("cannot open display ") + name;
    return false;
  }
  XCloseDisplay(display);
  return true;
}

WindowRun RunWindowed(int argc, char** argv, const std::function<int()>& body) {
  WindowRun run;
  if (!DisplayAvailable(&run.why)) return run;
  // The display checked above is the one the toolkit is to use.
  setenv("GDK_BACKEND", "x11", 1);
  wxSetAssertHandler(ReportAssertion);
  wxApp::SetInstance(new WindowApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    run.why = "the window system did not start";
    wxEntryCleanup();
    return run;
  }
  run.opened = true;
  // Otherwise deleting the last frame would end the loop while the body may still open another
  // dialog.
  wxTheApp->SetExitOnFrameDelete(false);
  wxInitAllImageHandlers();
  ApplyCompactStyle();
  {
    WxBackend backend;
    Backend* previous = InstallBackend(&backend);
    std::thread dialogThread([&run, &body] {
      run.exitCode = body();
      // The exit is queued for the main thread, so it also works when the body returns before
      // OnRun has started the loop.
      wxTheApp->CallAfter([] { wxTheApp->ExitMainLoop(); });
    });
    wxTheApp->OnRun();
    backend.Close();
    // The join comes before the previous backend returns and before run is read, since the body
    // uses the backend and writes exitCode until it ends.
    dialogThread.join();
    InstallBackend(previous);
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  return run;
}

}  // namespace kd5510::mfc::wx
