#include <iostream>
#include <string>
#include <vector>

#include <unistd.h>

#include "tool/app/command_line.h"
#include "tool/app/console.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  kd5510::SetConsoleKind({isatty(STDOUT_FILENO) == 1, isatty(STDERR_FILENO) == 1});
  const int code = kd5510::RunCommandLine(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
