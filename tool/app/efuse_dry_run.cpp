#include "tool/app/efuse_dry_run.h"

#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "common/device_names.h"
#include "tool/app/burn_settings.h"
#include "tool/app/check_messages.h"
#include "tool/app/command_start.h"
#include "tool/operations/efuse_burn_plan.h"
#include "tool/app/exit_codes.h"
#include "tool/app/exit_decision.h"
#include "tool/app/json_output.h"
#include "tool/app/messages.h"
#include "tool/app/settings_options.h"
#include "tool/app/usage.h"
#include "tool/efuse/adapter_device.h"
#include "tool/efuse/hex_text.h"
#include "tool/operations/board_address.h"
#include "tool/operations/program_efuse.h"
#include "tool/shell/log_index.h"
#include "tool/shell/settings.h"

namespace kd5510 {
namespace {

struct AdapterPlan {
  int slot = 0;
  bool read = false;
  std::string address;  // the MAC it would get; empty when it would get none
  std::vector<std::string> skippedInLog;  // addresses in log.txt the count passes over on its turn
  EfuseArea area{};
  BurnPlan plan;
  std::string message;
};

// The adapters a search lists, in slot order, narrowed to the choice.
std::vector<int> ChosenSlots(CAdapterDevice (&devices)[ADAPTER_SLOTS], const EntryChoice& choice) {
  std::vector<int> slots;
  for (int slot = 0; slot < ADAPTER_SLOTS; ++slot) {
    if (!devices[slot].Open(slot)) continue;
    const bool chosen = choice.kind == EntryChoice::Kind::All ||
                        (choice.kind == EntryChoice::Kind::Slot && slot == choice.slot) ||
                        (choice.kind == EntryChoice::Kind::Device &&
                         EqualIgnoringCase(devices[slot].GetMacText(), choice.device));
    if (chosen) slots.push_back(slot);
    // The device list answers to the first entry showing a MAC text.
    if (chosen && choice.kind == EntryChoice::Kind::Device) break;
  }
  return slots;
}

// The run's own test of the range end.
bool PastRangeEnd(const std::string& mac, const std::string& macEnd) {
  return !macEnd.empty() && MacValue(mac) > MacValue(macEnd);
}

// The run's own count past the addresses log.txt holds, up to the range end.
std::vector<std::string> CountPastLogged(const LogIndex& log, std::string& mac, const std::string& macEnd) {
  std::vector<std::string> passed;
  while (!PastRangeEnd(mac, macEnd) && log.Holds(mac)) {
    passed.push_back(mac);
    mac = CountUpMac(mac);
  }
  return passed;
}

void PrintPlan(const AdapterPlan& p, std::ostream& out) {
  for (const std::string& skipped : p.skippedInLog) {
    out << DeviceBaseName(static_cast<unsigned>(p.slot)) << ' ' << p.plan.macBefore << ": " << skipped
        << " is in log.txt: skipped\n";
  }
  out << DeviceBaseName(static_cast<unsigned>(p.slot)) << ' ' << p.plan.macBefore;
  if (!p.read) {
    out << '\n' << p.message << '\n';
    return;
  }
  if (!p.address.empty()) out << ": would get " << p.address;
  out << '\n';
  const EFUSE_RECORDS& records = p.plan.records;
  if (p.plan.verdict != BurnVerdict::Skipped) {
    out << "word=" << records.startWord << " count=" << records.count << '\n';
    if (records.count != 0) {
      out << HexPairsSpaced(std::span<const uint8_t>(records.bytes).first(records.count)) << '\n';
    }
  }
  out << p.message << '\n';
}

nlohmann::json PlanJson(const AdapterPlan& p) {
  const EFUSE_RECORDS& records = p.plan.records;
  nlohmann::json entry = {
      {"device", DeviceBaseName(static_cast<unsigned>(p.slot))},
      {"macBefore", p.plan.macBefore},
      {"macAfter", p.address.empty() ? p.plan.macBefore : p.address},
      {"outcome", p.read ? VerdictOutcome(p.plan.verdict) : "fail"},
      {"message", p.message},
  };
  if (!p.skippedInLog.empty()) entry["skippedInLog"] = p.skippedInLog;
  if (p.read && p.plan.verdict != BurnVerdict::Skipped) {
    entry["records"] = {
        {"startWord", records.startWord},
        {"count", records.count},
        {"bytes", HexPairsSpaced(std::span<const uint8_t>(records.bytes).first(records.count))},
    };
  }
  return entry;
}

}  // namespace

int RunEfuseDryRun(const ParsedArguments& parsed, const EntryChoice& choice, std::ostream& out,
                   std::ostream& err) {
  // The settings a run would start from: the file as the dialog loads it.
  const DIALOG_SETTINGS loaded = LoadSettings();
  EFUSE_SETTINGS wanted = loaded.wanted;
  std::string macEnd = loaded.macend;
  wanted.bspi = wanted.bspi == 1 ? 1 : 0;
  std::string error;
  const bool endGiven = parsed.Value("mac-end") != nullptr;
  if (!ApplySettingsOptions(parsed, wanted, error) || !MacEndFromOptions(parsed, macEnd, error) ||
      !CheckBurnSettings(wanted, NameBySource(parsed), error) ||
      (parsed.Value("bspi") == nullptr && !CheckFileBspi(error)) ||
      !CheckRangeEnd(wanted.mac, macEnd, endGiven ? "--mac-end" : std::string("macend") + SETTINGS_FILE_KEY_SUFFIX,
                     error)) {
    return InputError(err, error);
  }

  CAdapterDevice table[ADAPTER_SLOTS];
  const std::vector<int> slots = ChosenSlots(table, choice);
  if (slots.empty()) {
    if (choice.kind == EntryChoice::Kind::All) {
      CommandFailed(err, MSG_DRY_RUN_NONE);
      return EXIT_NOTHING_DONE;
    }
    return InputError(err, choice.kind == EntryChoice::Kind::Slot
                               ? std::string(MSG_SLOT_NOT_LISTED) + std::to_string(choice.slot)
                               : std::string(MSG_DEVICE_NOT_LISTED) + choice.device);
  }

  const bool reburn = parsed.HasFlag("reburn");
  // The record of used addresses, as a run reads it at its start.
  LogIndex log;
  log.Load();
  std::vector<AdapterPlan> plans;
  // What the run would make of each board, for the exit code it would end with.
  CommandEnd would;
  for (int slot : slots) {
    AdapterPlan p;
    p.slot = slot;
    p.plan.macBefore = table[slot].GetMacText();
    // As the run does, before it touches the adapter.
    p.skippedInLog = CountPastLogged(log, wanted.mac, macEnd);
    p.read = ReadEfuse(table[slot], 0, EFUSE_AREA_SIZE, p.area.data()) != 0;
    if (!p.read) {
      p.message = "cannot burn: the efuse area could not be read";
      would.boards.push_back(BoardEnd::Failed);
      plans.push_back(p);
      continue;
    }
    p.plan = PlanEfuseBurn(p.area, wanted, reburn, parsed.HasFlag("finish"),
                           [&log](const std::string& mac) { return log.Holds(mac); });
    p.message = DescribeVerdict(p.plan, p.area);
    // A finish keeps the address the board holds: no counter, no range.
    const bool finishing = p.plan.verdict == BurnVerdict::CanBurn && !p.plan.missing.empty();
    if (p.plan.verdict == BurnVerdict::CanBurn && !finishing && PastRangeEnd(wanted.mac, macEnd)) {
      p.plan.verdict = BurnVerdict::NoRoom;
      p.message = "cannot burn: the MAC range is used up (macend " + macEnd + ")";
    }
    const AddressFault fault = BoardAddressFault(wanted.mac);
    if (p.plan.verdict == BurnVerdict::CanBurn && !finishing && fault != AddressFault::None) {
      p.plan.verdict = BurnVerdict::NoRoom;
      p.message = "cannot burn: " + wanted.mac + " is no address a board may get" + AddressFaultText(fault);
    }
    if (finishing) {
      p.address = p.plan.macBefore;
      would.boards.push_back(BoardEnd::Done);
    } else if (p.plan.verdict == BurnVerdict::CanBurn) {
      // Counted up as a run counts: only a burned adapter uses its address.
      p.address = wanted.mac;
      wanted.mac = CountUpMac(wanted.mac);
      would.boards.push_back(BoardEnd::Done);
    } else {
      would.boards.push_back(p.plan.verdict == BurnVerdict::Skipped ? BoardEnd::Skipped : BoardEnd::Failed);
    }
    plans.push_back(p);
  }

  const int code = ExitCodeOf(would);
  if (parsed.HasFlag("json")) {
    nlohmann::json doc = {{"command", "program"},
                          {"dryRun", true},
                          {"outcome", RunOutcomeWord(code)},
                          {"exitCode", code},
                          {"adapters", nlohmann::json::array()}};
    for (const AdapterPlan& p : plans) doc["adapters"].push_back(PlanJson(p));
    PrintJson(out, doc);
  } else {
    for (const AdapterPlan& p : plans) PrintPlan(p, out);
  }
  return code;
}

}  // namespace kd5510
