// The --json form of the commands' results: one JSON document on stdout,
// for line software that reads results rather than screens.
#pragma once

#include <iosfwd>
#include <nlohmann/json.hpp>
#include <string>

#include "tool/efuse/efuse_config.h"

namespace kd5510 {

// The document, indented, and a line end.
void PrintJson(std::ostream& out, const nlohmann::json& document);

// The decoded configuration: mac, manufacturer, product, vid, pid, led as
// texts (the strings as the report shows them), spi as a boolean.
nlohmann::json ConfigurationJson(const EFUSE_CONFIG& config);

// The area a dump report shows: its first 12 lines of 16 hex pairs. False
// when the text does not start with such lines.
bool AreaFromReport(const std::string& report, EfuseArea& area);

}  // namespace kd5510
