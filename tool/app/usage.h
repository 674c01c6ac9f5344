// The usage text and the two ways a command refuses its arguments.
#pragma once

#include <iosfwd>
#include <string_view>

namespace kd5510 {

void PrintUsage(std::ostream& out);
// "kd5510efuse <version>", then the window's title with the dialog's own
// version: `window: "KD5510Efuse V1.4.0"`.
void PrintVersion(std::ostream& out);

// "kd5510efuse: <message>", then the usage line with a pointer to --help;
// returns the usage exit code.
int UsageError(std::ostream& err, std::string_view message);

// "kd5510efuse: <message>" alone; returns the usage exit code.
int InputError(std::ostream& err, std::string_view message);

}  // namespace kd5510
