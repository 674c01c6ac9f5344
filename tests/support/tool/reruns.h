// The operator's reruns after a killed batch: the batch again, and a board
// it reports half-burned burned again by itself, until the batch passes or
// fails on a board that cannot take a burn.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/process/run_program.h"

namespace kd5510::testing {

// `batch` ends in --json. Returns the last batch's exit code; `report`
// gathers what every command printed.
inline int RerunUntilSettled(const std::string& tool, const std::vector<std::string>& batch, std::string& report) {
  int code = 0;
  for (int round = 0; round < 4; ++round) {
    const ProcessResult rerun = RunProgram(tool, batch);
    report += rerun.out + rerun.err;
    code = rerun.code;
    if (code != 1) return code;
    const nlohmann::json doc = nlohmann::json::parse(rerun.out, nullptr, false);
    if (doc.is_discarded()) return code;
    bool half = false;
    for (const auto& adapter : doc["adapters"]) {
      if (adapter["outcome"] != "half-burned") continue;
      half = true;
      const std::string device = adapter["device"];
      const std::string slot = std::to_string(std::stoi(device.substr(device.size() - 2), nullptr, 16));
      const ProcessResult again = RunProgram(tool, {"program", "--mode", "efuse", "--slot", slot, "--reburn"});
      report += again.out + again.err;
      EXPECT_EQ(again.code, 0) << again.out << again.err;
    }
    if (!half) return code;
  }
  return code;
}

}  // namespace kd5510::testing
