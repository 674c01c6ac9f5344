#include "tool/app/window_start.h"

#include <ostream>

#include "platform/mfc/afx_app.h"
#include "platform/mfc/wx/window_session.h"
#include "tool/app/exit_codes.h"
#include "tool/app/messages.h"

namespace kd5510 {

int RunWindow(int argc, char** argv, std::ostream& err) {
  const mfc::wx::WindowRun run = mfc::wx::RunWindowed(argc, argv, [] { return AfxWinMain(); });
  if (!run.opened) {
    err << TOOL_NAME << ": " << MSG_NO_DISPLAY << run.why << MSG_NO_DISPLAY_HINT << '\n';
    return EXIT_USAGE;
  }
  // The dialog's end is the program's end; it shows its result itself.
  return EXIT_PASS;
}

}  // namespace kd5510
