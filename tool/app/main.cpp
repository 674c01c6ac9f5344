#include <iostream>
#include <string>
#include <vector>

#include "tool/app/command_line.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const int code = kd5510::RunCommandLine(args, std::cout, std::cerr);
  std::cout.flush();
  return code;
}
