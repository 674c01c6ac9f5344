/*
 * Ties each command name to its handler and to the texts the usage shows; RunCommandLine walks
 * this table to find what to run.
 */
#include "tool/app/commands.h"

namespace kd5510 {
namespace {

// The first row whose name matches runs, so names must differ. The argument texts are for display
// only: dump, for one, parses by its own kDumpOptions, so a changed option has to be changed in
// both places.
constexpr CommandInfo kCommands[] = {
    {"search", "[--json] [--device-dir DIR]", "list the adapters found, one \"KDUSBNETnn MAC\" line each", RunSearchCommand},
    {"program", "--mode efuse|spi [--all | --device MAC | --slot N]... [--jobs N] [--reburn] [--dry-run] [--mac-end HEX12] [--json] [--device-dir DIR] [--ledger URL [--station NAME]] [settings]",
     "burn the efuse or program the SPI flash of the chosen adapters", RunProgramCommand},
    {"dump", "[--all | --device MAC | --slot N] [--json] [--device-dir DIR]", "print the efuse configuration of an adapter", RunDumpCommand},
    {"save", "[--mode efuse|spi] [--device-dir DIR] [settings]", "store the settings in ./MPConf.ini (\"Save CFG\")", RunSaveCommand},
    {"decode", "AREA", "print the dump report of a 192-byte efuse area file", RunDecodeCommand},
    {"preview", "AREA [settings]", "print what \"Program\" would write onto that area", RunPreviewCommand},
    {"ledger", "init URL --first HEX12 --last HEX12 | report URL [--json] [--station NAME] [--since TIME] | import URL [--station NAME] LOG...",
     "set up, report or import into the address ledger many stations share", RunLedgerCommand},
};

}  // namespace

// The span stays valid for the whole run, as the table is static.
std::span<const CommandInfo> Commands() { return kCommands; }

}  // namespace kd5510
