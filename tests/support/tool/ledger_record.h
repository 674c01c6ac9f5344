// The address ledger a run used, set up and read back through the tool's
// own `ledger` command, as an operator would; and what it holds per address.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process/run_program.h"

namespace kd5510::testing {

// `ledger init URL --first F --last L`; false (with the test failed) when
// the tool refused.
inline bool InitLedger(const std::string& tool, const std::string& url, const std::string& first,
                       const std::string& last) {
  const ProcessResult init = RunProgram(tool, {"ledger", "init", url, "--first", first, "--last", last});
  EXPECT_EQ(init.code, 0) << init.out << init.err;
  return init.code == 0;
}

// `ledger report URL --json`, parsed; a discarded document (with the test
// failed) when the tool did not give one.
inline nlohmann::json ReadLedgerReport(const std::string& tool, const std::string& url) {
  const ProcessResult report = RunProgram(tool, {"ledger", "report", url, "--json"});
  EXPECT_EQ(report.code, 0) << report.out << report.err;
  nlohmann::json doc = nlohmann::json::parse(report.out, nullptr, false);
  EXPECT_FALSE(doc.is_discarded()) << report.out;
  return doc;
}

// Every attempt of a report, by address, oldest first.
inline std::map<std::string, std::vector<nlohmann::json>> AttemptsByAddress(const nlohmann::json& report) {
  std::map<std::string, std::vector<nlohmann::json>> byAddress;
  if (!report.contains("attempts")) return byAddress;
  for (const auto& attempt : report["attempts"]) byAddress[attempt["mac"].get<std::string>()].push_back(attempt);
  return byAddress;
}

// Whether an attempt keeps its address from every other board.
inline bool UsesItsAddress(const nlohmann::json& attempt) { return attempt["outcome"] != "failed-before-write"; }

}  // namespace kd5510::testing
