/*
 * Turns argv into a CommandLine and builds the help and version texts. If the first argument is
 * exactly `ctl`, ParseCtl collects the words for a running host; otherwise ParseServe takes
 * options one by one, storing their values through TakeServeValue. Checks that span options run
 * only after the last word, since --simulate may stand behind a --cable or --wire that depends on
 * it: first the --usb conflicts, then CheckCables, then CheckInterfaces. Failure comes back as
 * false with the message in `error`, while a help or version option ends parsing at once and skips
 * those final checks.
 */
#include "host/options.h"

#include <cstring>
#include <string>

#include "common/chip_access.h"
#include "common/device_dir.h"
#include "common/hex_digits.h"
#include "common/option_words.h"
#include "common/version.h"
#include "host/directories.h"
#include "platform/tap/interface_name.h"

namespace kd5510::host {

namespace {

// The limits and defaults spelled out here repeat constants in options.h and have to be changed
// with them. The %u are literal text, so this must be printed as a string and not used as a printf
// format.
constexpr char kUsage[] =
    "usage: kd5510d [-q|-v] [--simulate N] [--device-dir DIR] [--state DIR]\n"
    "               [--capture FILE] [--cable A:B]... [--bind VID:PID]...\n"
    "               [--usb-latency-us N] [--netdev [--netdev-name FORMAT]]\n"
    "               [--wire N[:NAME]]...\n"
    "       kd5510d [-q|-v] --usb [--device-dir DIR] [--state DIR] [--capture FILE]\n"
    "               [--bind VID:PID]... [--netdev [--netdev-name FORMAT]]\n"
    "       kd5510d ctl [--device-dir DIR] COMMAND ARGUMENTS...\n"
    "       kd5510d --help | --version\n"
    "\n"
    "Runs the KD5510 driver on N simulated adapters and serves their control\n"
    "devices until SIGINT or SIGTERM. The log goes to stderr.\n"
    "  --simulate N        simulated chips, 0 to 100 (default 1); adapters\n"
    "                      beyond the 16th get no control device\n"
    "  --device-dir DIR    control endpoints and kd5510d.ctl (default below)\n"
    "  --state DIR         chip state and registry keys, one host at a time\n"
    "                      (default below)\n"
    "  --capture FILE      every USB transfer as pcap (link type 220)\n"
    "  --cable A:B         wire chips A and B to each other (default: each\n"
    "                      chip to an idle 10/100 link partner)\n"
    "  --bind VID:PID      bind devices with these hex ids (default 6A5D:5510)\n"
    "  --usb-latency-us N  every control transfer takes at least N us\n"
    "  --usb               drive the bound devices on this machine's USB bus\n"
    "                      (through libusb) as they come and go, instead of\n"
    "                      simulated chips\n"
    "  --netdev            every adapter a network interface (needs root or\n"
    "                      CAP_NET_ADMIN and /dev/net/tun)\n"
    "  --netdev-name FORMAT\n"
    "                      the interfaces' names, %u the chip index\n"
    "                      (default kd%u)\n"
    "  --wire N[:NAME]     the far end of chip N's cable a network interface\n"
    "                      (default name kdw%u, N the chip index)\n"
    "  -q, --quiet         log errors and warnings only\n"
    "  -v, --verbose       log the driver's debug output too\n"
    "  -h, --help          print this help and exit\n"
    "      --version       print the version and exit\n";

// The directory rules differ between a build tree and an installed build.
constexpr char kUsageEnd[] =
    "An empty variable counts as unset.\n"
    "\n"
    "kd5510d ctl --help lists the commands for a running host.\n";

// `rule` after `head`, its further lines indented by two.
std::string RuleParagraph(const std::string& head, const std::string& rule) {
  // A rule of "a", newline, "b" after the head "X: " becomes "X: a" and, on the next line, "  b.";
  // the closing full stop is added here, so the rule text should not bring its own.
  std::string text = head;
  for (char c : rule) text += c == '\n' ? std::string("\n  ") : std::string(1, c);
  return text + ".\n";
}

constexpr char kCtlUsage[] =
    "usage: kd5510d ctl [--device-dir DIR] plug|unplug|replug N\n"
    "       kd5510d ctl [--device-dir DIR] list\n"
    "       kd5510d ctl [--device-dir DIR] link N up|down\n"
    "       kd5510d ctl [--device-dir DIR] query N OID [--length L] [--data HEX]\n"
    "       kd5510d ctl [--device-dir DIR] set N OID HEXBYTES\n"
    "\n"
    "Sends one command to the kd5510d serving the device directory (found as\n"
    "the host finds it). N is the chip index; options may stand anywhere.\n"
    "  list                one line per adapter: chip, control device, USB ids,\n"
    "                      current address, link, interface\n"
    "  plug N              put chip N on the bus\n"
    "  unplug N            surprise removal of chip N\n"
    "  replug N            power cycle: chip N loads its efuse again\n"
    "  link N up|down      plug chip N's cable in, or pull it out\n"
    "  query N OID [--length L] [--data HEX]\n"
    "                      query OID (hex) of chip N's adapter with an\n"
    "                      information buffer of L bytes (default 4096),\n"
    "                      starting with the bytes HEX (hex pairs)\n"
    "  set N OID HEXBYTES  set OID of chip N's adapter to the bytes given as\n"
    "                      hex pairs\n"
    "  --device-dir DIR    the host's device directory\n"
    "  -h, --help          print this help and exit\n"
    "\n"
    "Exit status: 0 done, 1 refused by the host or the driver (a failure\n"
    "status), or no host answers; 2 usage error.\n";

// Exactly four hex digits of either case.
bool HexDigits(const std::string& text, uint16_t* value) {
  uint64_t number = 0;
  // The length test makes leading zeros compulsory: "00A1" can pass, "A1" cannot. `value` is
  // written only on success.
  if (text.size() != 4 || !ParseHexNumber(text, 0xFFFF, &number)) return false;
  *value = static_cast<uint16_t>(number);
  return true;
}

// Splits at the first colon, so in "1:2:3" the second half is "2:3", which ParseDecimal refuses
// because of the colon; an empty half fails too. Indices up to 99 pass here, and CheckCables later
// compares them with the number of chips really simulated.
bool ParseCable(const std::string& text, CablePair* pair) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  uint32_t a = 0;
  uint32_t b = 0;
  if (!ParseDecimal(text.substr(0, colon), kMaxChips - 1, &a) ||
      !ParseDecimal(text.substr(colon + 1), kMaxChips - 1, &b)) {
    return false;
  }
  pair->a = a;
  pair->b = b;
  return true;
}

// The words from argv[first] on.
std::vector<std::string> Words(int argc, const char* const* argv, int first) {
  std::vector<std::string> words;
  for (int i = first; i < argc; ++i) words.emplace_back(argv[i]);
  return words;
}

bool Value(OptionWords& reader, const std::string& name, bool hasValue, std::string* value,
           std::string* error) {
  // A value attached with '=' is already in `value`, even when it is empty, so the next word is
  // taken only if none was attached. Options that cannot be empty have to test for that
  // themselves.
  if (hasValue || reader.TakeValue(value)) return true;
  *error = "option " + name + " needs a value";
  return false;
}

std::string BadValue(const std::string& name, const std::string& value, const std::string& expected) {
  return "bad " + name + " '" + value + "': expected " + expected;
}

// A word that is an option, not an argument ("-1" is a bad number, not an
// option).
bool IsOption(const std::string& word) {
  // A lone "-" is too short to be an option and counts as an argument. ParseCtl uses the answer to
  // sort words, ParseServe only to choose between "unexpected argument" and its option handling.
  return word.size() >= 2 && word[0] == '-' && !(word[1] >= '0' && word[1] <= '9');
}

// Separates ctl's own options from the words meant for the host. Command names and argument counts
// are not checked here; only an empty command is refused. The options passed on are held back and
// appended last, so `query --length 64 0 OID` is sent as `query 0 OID --length 64`.
bool ParseCtl(OptionWords& reader, CtlOptions* ctl, bool* help, std::string* error) {
  std::vector<std::string> passedOn;
  bool optionsEnded = false;
  while (!reader.Done()) {
    OptionWord word = reader.Next();
    const std::string& name = word.name;
    std::string& value = word.value;
    const bool hasValue = word.hasValue;
    if (optionsEnded || !IsOption(name)) {
      // The reader has split the word at '=', so an argument such as a=b is put together again.
      ctl->words.push_back(hasValue ? name + "=" + value : name);
      continue;
    }
    if (name == "--") {
      // From here on each word is an argument, even --length, which then keeps its place instead
      // of moving to the end.
      optionsEnded = true;
    } else if (name == "--help" || name == "-h") {
      *help = true;
      // Returns before the test for an empty command, so `ctl --help` works without one.
      return true;
    } else if (name == "--device-dir") {
      if (!Value(reader, name, hasValue, &value, error)) return false;
      if (value.empty()) {
        *error = "option --device-dir needs a non-empty value";
        return false;
      }
      ctl->deviceDir = value;
    } else if (name == "--length" || name == "--data") {
      // The query's options: the host checks them with the command.
      if (!Value(reader, name, hasValue, &value, error)) return false;
      // Name and value become two words, which makes --length=64 and --length 64 look the same to
      // the host.
      passedOn.insert(passedOn.end(), {name, value});
    } else {
      *error = "unknown option '" + name + "'";
      return false;
    }
  }
  if (ctl->words.empty()) {
    *error = "no command given (list, plug, unplug, replug, link, query or set)";
    return false;
  }
  ctl->words.insert(ctl->words.end(), passedOn.begin(), passedOn.end());
  return true;
}

// N or N:NAME; the name is checked with the others once all are known.
bool ParseWire(const std::string& text, WireInterface* wire) {
  // Without a colon, substr(0, npos) yields the whole text. "3" gives chip 3 the name kdw3, while
  // "3:lab0" gives it the name lab0.
  const size_t colon = text.find(':');
  uint32_t chip = 0;
  if (!ParseDecimal(text.substr(0, colon), kMaxChips - 1, &chip)) return false;
  wire->chip = chip;
  if (colon == std::string::npos) {
    // This message is dropped, as the caller reports a bad --wire value in its own words.
    std::string error;
    return tap::FormatInterfaceName(kDefaultWireName, chip, &wire->name, &error);
  }
  wire->name = text.substr(colon + 1);
  return tap::IsValidInterfaceName(wire->name);
}

// The interface names: valid for every chip, and no two alike.
bool CheckInterfaces(const HostOptions& host, bool netdevNameGiven, std::string* error) {
  if (netdevNameGiven && !host.netdev) {
    *error = "option --netdev-name needs --netdev";
    return false;
  }
  std::vector<std::string> names;
  if (host.netdev) {
    // The format is tried for each simulated chip because the index changes the length: a name
    // that just fits with chip 9 can be too long with chip 10.
    for (unsigned chip = 0; chip < host.simulate; ++chip) {
      std::string name;
      std::string why;
      if (!tap::FormatInterfaceName(host.netdevName, chip, &name, &why)) {
        *error = "bad --netdev-name: " + why;
        return false;
      }
      names.push_back(name);
    }
  }
  // Cables and wires compete for the same jack, so chips on a --cable are marked first and a
  // --wire to one of them is refused, as is a second --wire to the same chip.
  std::vector<bool> wired(host.simulate, false);
  for (const CablePair& pair : host.cables) {
    if (pair.a < host.simulate) wired[pair.a] = true;
    if (pair.b < host.simulate) wired[pair.b] = true;
  }
  for (const WireInterface& wire : host.wires) {
    const std::string text = std::to_string(wire.chip) + ":" + wire.name;
    // This range test must stay ahead of the lookup in `wired`, which has only host.simulate
    // entries.
    if (wire.chip >= host.simulate) {
      *error = "bad --wire '" + text + "': names a chip beyond --simulate " +
               std::to_string(host.simulate);
      return false;
    }
    if (wired[wire.chip]) {
      *error = "bad --wire '" + text + "': chip " + std::to_string(wire.chip) +
               " has one jack, already wired";
      return false;
    }
    wired[wire.chip] = true;
    // `names` holds the adapters' names and those of earlier wires. With --netdev and --simulate 2
    // it starts as kd0 and kd1, so --wire 0:kd1 is refused.
    for (const std::string& taken : names) {
      if (taken == wire.name) {
        *error = "bad --wire '" + text + "': the name " + wire.name + " is taken";
        return false;
      }
    }
    names.push_back(wire.name);
  }
  return true;
}

std::string CableText(const CablePair& pair) {
  return std::to_string(pair.a) + ":" + std::to_string(pair.b);
}

bool CheckCables(const HostOptions& host, std::string* error) {
  std::vector<bool> wired(host.simulate, false);
  for (const CablePair& pair : host.cables) {
    // The range test guards the indexing below. With --simulate 0 it refuses every cable.
    if (pair.a >= host.simulate || pair.b >= host.simulate) {
      *error = "bad --cable '" + CableText(pair) + "': names a chip beyond --simulate " +
               std::to_string(host.simulate);
      return false;
    }
    // Catches a chip cabled to itself and a chip used twice: after 0:1, the pair 1:2 fails because
    // chip 1 is taken.
    if (pair.a == pair.b || wired[pair.a] || wired[pair.b]) {
      *error = "bad --cable '" + CableText(pair) +
               "': each chip has one jack, wired once, to another chip";
      return false;
    }
    wired[pair.a] = true;
    wired[pair.b] = true;
  }
  return true;
}

// Sets the value of option `name`; false with `error` set when it is bad.
bool TakeServeValue(const std::string& name, const std::string& value, HostOptions* host,
                    std::string* error) {
  // ParseServe lets only known names through, so the final else stands for --usb-latency-us alone.
  // A new option that takes a value needs a branch before it and an entry in ParseServe's list.
  // Repeating --cable, --wire or --bind adds an entry; repeating one of the others replaces the
  // earlier value.
  if (name == "--simulate") {
    uint32_t n = 0;
    if (!ParseDecimal(value, kMaxChips, &n)) {
      *error = BadValue(name, value, "a number from 0 to " + std::to_string(kMaxChips));
      return false;
    }
    host->simulate = n;
  } else if (name == "--device-dir" || name == "--state" || name == "--capture") {
    // An empty string in HostOptions means "by the rule" or "no capture", so an empty value given
    // explicitly could not be told from an absent option.
    if (value.empty()) {
      *error = "option " + name + " needs a non-empty value";
      return false;
    }
    (name == "--device-dir" ? host->deviceDir : name == "--state" ? host->stateDir
                                                                   : host->capture) = value;
  } else if (name == "--cable") {
    CablePair pair;
    if (!ParseCable(value, &pair)) {
      *error = BadValue(name, value, "A:B, two chip indices");
      return false;
    }
    host->cables.push_back(pair);
  } else if (name == "--netdev-name") {
    // Stored unchecked, because the chip indices it must suit are known only after the last
    // option; CheckInterfaces tries it then.
    host->netdevName = value;
  } else if (name == "--wire") {
    WireInterface wire;
    if (!ParseWire(value, &wire)) {
      *error = BadValue(name, value, "N or N:NAME, a chip index and an interface name");
      return false;
    }
    host->wires.push_back(wire);
  } else if (name == "--bind") {
    DeviceId id;
    if (!ParseDeviceId(value, &id)) {
      *error = BadValue(name, value, "VID:PID, four hex digits each");
      return false;
    }
    host->binds.push_back(id);
  } else {
    uint32_t us = 0;
    if (!ParseDecimal(value, kMaxUsbLatencyUs, &us)) {
      *error = BadValue(name, value, "a number from 0 to " + std::to_string(kMaxUsbLatencyUs));
      return false;
    }
    host->usbLatencyUs = us;
  }
  return true;
}

bool ParseServe(OptionWords& reader, HostOptions* host, Mode* mode, std::string* error) {
  bool simulateGiven = false;
  bool netdevNameGiven = false;
  while (!reader.Done()) {
    OptionWord word = reader.Next();
    const std::string& name = word.name;
    std::string& value = word.value;
    const bool hasValue = word.hasValue;
    // Takes effect where it stands: a bad option before it has already failed, and words after it
    // are not read.
    if (name == "--help" || name == "-h") {
      *mode = Mode::Help;
      return true;
    }
    if (name == "--version") {
      *mode = Mode::Version;
      return true;
    }
    if (name == "-q" || name == "--quiet" || name == "-v" || name == "--verbose") {
      // The last of -q and -v wins.
      host->logLevel = name == "-q" || name == "--quiet" ? LogLevel::Quiet : LogLevel::Verbose;
      continue;
    }
    if (name == "--usb") {
      if (hasValue) {
        *error = "option --usb takes no value";
        return false;
      }
      host->usb = true;
      continue;
    }
    if (!IsOption(name)) {
      *error = "unexpected argument '" + name + "'";
      return false;
    }
    if (name == "--netdev") {
      if (hasValue) {
        *error = "option --netdev takes no value";
        return false;
      }
      host->netdev = true;
      continue;
    }
    // Both flags record that the option was given, which the stored values cannot show: --simulate
    // 1 equals the default, yet it must still conflict with --usb.
    netdevNameGiven = netdevNameGiven || name == "--netdev-name";
    simulateGiven |= name == "--simulate";
    // Unknown names are refused before a value is fetched, so a mistyped last option is reported
    // as unknown and not as lacking a value.
    if (name != "--netdev-name" && name != "--wire" && name != "--simulate" && name != "--device-dir" && name != "--state" &&
        name != "--capture" && name != "--cable" && name != "--bind" &&
        name != "--usb-latency-us") {
      *error = "unknown option '" + name + "'";
      return false;
    }
    if (!Value(reader, name, hasValue, &value, error)) return false;
    if (!TakeServeValue(name, value, host, error)) return false;
  }
  // The default applies only when no --bind was given; a single --bind replaces it and does not
  // add to it.
  if (host->binds.empty()) host->binds.push_back(DefaultBinding());
  if (host->usb) {
    if (simulateGiven || !host->cables.empty() || !host->wires.empty() || host->usbLatencyUs != 0) {
      *error = "--usb drives real devices: --simulate, --cable, --wire and --usb-latency-us "
               "are for simulated chips";
      return false;
    }
    // The default of one chip would otherwise remain. Cables and wires are known to be empty here,
    // so the checks below have none to compare with this zero.
    host->simulate = 0;
  }
  return CheckCables(*host, error) && CheckInterfaces(*host, netdevNameGiven, error);
}

}  // namespace

DeviceId DefaultBinding() { return DeviceId{DEFAULT_VENDOR_ID, DEFAULT_PRODUCT_ID}; }

bool ParseDecimal(const std::string& text, uint32_t limit, uint32_t* value) {
  // Ten digits are enough for the largest uint32_t, 4294967295, and even 9999999999 fits the
  // 64-bit sum, so the limit test sees the true number. "007" is read as 7; signs, spaces and
  // empty text are refused, and `value` stays untouched on failure.
  if (text.empty() || text.size() > 10) return false;
  uint64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
  }
  if (result > limit) return false;
  *value = static_cast<uint32_t>(result);
  return true;
}

bool ParseDeviceId(const std::string& text, DeviceId* id) {
  // Four digits, a colon and four digits make nine characters. If only the second half is bad,
  // id->vendor has already been overwritten, so `id` must not be used after a failure.
  if (text.size() != 9 || text[4] != ':') return false;
  return HexDigits(text.substr(0, 4), &id->vendor) && HexDigits(text.substr(5), &id->product);
}

bool ParseCommandLine(int argc, const char* const* argv, CommandLine* line, std::string* error) {
  *line = CommandLine{};
  // `ctl` counts only as the first argument: in `kd5510d -q ctl list` the word reaches ParseServe
  // and is refused as unexpected.
  if (argc >= 2 && std::strcmp(argv[1], "ctl") == 0) {
    line->mode = Mode::Ctl;
    OptionWords reader(Words(argc, argv, 2));
    bool help = false;
    if (!ParseCtl(reader, &line->ctl, &help, error)) return false;
    // The mode changes only after ParseCtl succeeds, so an error found before --help is still
    // reported as an error.
    if (help) line->mode = Mode::CtlHelp;
    return true;
  }
  OptionWords reader(Words(argc, argv, 1));
  return ParseServe(reader, &line->host, &line->mode, error);
}

const char* UsageText() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid after return. The directory rules are fetched only that once, and later calls repeat the
  // same text.
  static const std::string text = std::string(kUsage) + "\n" +
                                  RuleParagraph("Without --device-dir: ", DeviceDirectoryRuleText()) +
                                  RuleParagraph("Without --state: ", StateDirectoryRuleText()) +
                                  kUsageEnd;
  return text.c_str();
}
const char* CtlUsageText() { return kCtlUsage; }
const char* VersionText() {
  // Static for the same reason: the pointer from c_str() would dangle if the string were a local.
  static const std::string text = std::string("kd5510d ") + ProductVersion();
  return text.c_str();
}

}  // namespace kd5510::host
