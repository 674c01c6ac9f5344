#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tool/app/command_line.h"
#include "tool/app/console.h"
#include "tool/app/window_start.h"

int main(int argc, char** argv) {
  // No command: the operator's window, as the program starts on its bench.
  if (argc == 1) return kd5510::RunWindow(argc, argv, std::cerr);
  const std::vector<std::string> args(argv + 1, argv + argc);
  kd5510::SetConsoleKind({isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1});
  const int code = kd5510::RunCommandLine(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
