/*
 * Renders one LedgerReport either as text for a person or as a JSON document. Both forms go
 * through the blocks, the attempts, the SPI runs and the summary, and take the figures as the
 * report holds them; only a block's size is worked out here, from its two ends. The text shows a
 * part of each attempt's facts, the JSON also the descriptor and configuration values.
 */
#include "tool/app/ledger_report_output.h"

#include <iomanip>
#include <ostream>

#include "tool/ledger/ledger_text.h"

namespace kd5510 {
namespace {

// A default-constructed json is null, so a missing time reads as null and not as an empty text.
nlohmann::json TimeOrNull(const std::string& time) { return time.empty() ? nlohmann::json() : nlohmann::json(time); }

std::string OrDash(const std::string& text) { return text.empty() ? "-" : text; }

}  // namespace

void PrintLedgerReport(std::ostream& out, const LedgerReport& report) {
  for (const LedgerBlock& block : report.blocks) {
    out << "block " << MacText(block.first) << "-" << MacText(block.last) << " ("
        << block.last - block.first + 1 << " addresses)\n";
  }
  // std::left stays set on the stream and so holds for the rows below, while setw counts for the
  // next item only and is repeated in each row. A width is a minimum: a longer station name is not
  // cut but pushes the rest of its line to the right.
  out << std::left << std::setw(8) << "attempt" << std::setw(14) << "address" << std::setw(21) << "outcome"
      << std::setw(16) << "station" << std::setw(12) << "device" << std::setw(25) << "started" << "ended\n";
  for (const AttemptRow& row : report.attempts) {
    std::string outcome = AttemptOutcomeName(row.outcome);
    // Joined into one string before printing, because setw would pad only the first of two items.
    if (row.imported) outcome += " (log)";
    out << std::setw(8) << row.attempt << std::setw(14) << row.mac << std::setw(21) << outcome << std::setw(16)
        << OrDash(row.facts.station) << std::setw(12) << OrDash(row.facts.controlDevice) << std::setw(25)
        << OrDash(row.started) << OrDash(row.ended) << '\n';
  }
  for (const SpiRow& row : report.spiRuns) {
    out << "spi run " << row.run << ": " << OrDash(row.facts.station) << " " << OrDash(row.facts.controlDevice)
        << " (" << OrDash(row.facts.macBefore) << ") " << row.facts.imageSize << " bytes sha256 "
        << row.facts.imageSha256 << " " << (row.passed ? "passed" : "failed") << " at " << row.recorded << '\n';
  }
  const LedgerSummary& s = report.summary;
  out << "summary: " << s.size << " addresses, used " << s.used << ", free " << s.free << ", burned " << s.burned
      << ", failed-after-write " << s.failedAfterWrite << ", unresolved " << s.unresolved << '\n';
}

nlohmann::json LedgerReportJson(const std::string& printableUrl, const LedgerReport& report) {
  // Made an array explicitly: a plain json value would be null, and a report without blocks would
  // then print null in place of [].
  nlohmann::json blocks = nlohmann::json::array();
  for (const LedgerBlock& block : report.blocks) {
    blocks.push_back({{"first", MacText(block.first)}, {"last", MacText(block.last)},
                      {"size", block.last - block.first + 1}});
  }
  nlohmann::json attempts = nlohmann::json::array();
  for (const AttemptRow& row : report.attempts) {
    const BurnFacts& f = row.facts;
    // Only the two times turn into null when empty; the other texts go out as they are, without
    // the dash of the text form.
    attempts.push_back({{"attempt", row.attempt}, {"mac", row.mac}, {"outcome", AttemptOutcomeName(row.outcome)},
                        {"imported", row.imported}, {"station", f.station}, {"device", f.controlDevice},
                        {"vid", f.vid}, {"pid", f.pid}, {"manufacturer", f.manufacturer}, {"product", f.product},
                        {"led", f.led}, {"spiEnable", f.spiEnable}, {"macBefore", f.macBefore},
                        {"started", TimeOrNull(row.started)}, {"ended", TimeOrNull(row.ended)}});
  }
  nlohmann::json spiRuns = nlohmann::json::array();
  for (const SpiRow& row : report.spiRuns) {
    spiRuns.push_back({{"run", row.run}, {"station", row.facts.station}, {"device", row.facts.controlDevice},
                       {"macBefore", row.facts.macBefore}, {"imageSize", row.facts.imageSize},
                       {"imageSha256", row.facts.imageSha256}, {"passed", row.passed}, {"recorded", row.recorded}});
  }
  const LedgerSummary& s = report.summary;
  // The URL is printed as given, so the caller must pass it in its printable form. nlohmann::json
  // sorts an object's keys by name, so the order written here is not the order of the output.
  return {{"command", "ledger report"},
          {"ledger", printableUrl},
          {"blocks", blocks},
          {"attempts", attempts},
          {"spiRuns", spiRuns},
          {"summary",
           {{"size", s.size}, {"used", s.used}, {"free", s.free}, {"burned", s.burned},
            {"failedAfterWrite", s.failedAfterWrite}, {"unresolved", s.unresolved}}}};
}

}  // namespace kd5510
