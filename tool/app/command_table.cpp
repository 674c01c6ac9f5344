#include "tool/app/commands.h"

namespace kd5510 {
namespace {

constexpr CommandInfo kCommands[] = {
    {"search", "", "list the adapters found, one \"KDUSBNETnn MAC\" line each", RunSearchCommand},
    {"decode", "AREA", "print the dump report of a 192-byte efuse area file", RunDecodeCommand},
    {"preview", "AREA [settings]", "print what \"Program\" would write onto that area", RunPreviewCommand},
};

}  // namespace

std::span<const CommandInfo> Commands() { return kCommands; }

}  // namespace kd5510
