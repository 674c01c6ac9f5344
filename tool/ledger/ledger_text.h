// The texts a ledger stores and reads back: addresses as 12 hex digits,
// times as UTC ISO-8601 with milliseconds ("2026-12-15T06:46:56.123Z"),
// which sort as they compare.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kd5510 {

constexpr uint64_t kLastMac = 0xFFFFFFFFFFFFull;

// Exactly 12 hex digits of either case.
bool MacNumber(std::string_view text, uint64_t& value);
// 12 upper-case hex digits.
std::string MacText(uint64_t value);

std::string UtcNowText();

// A time the operator typed: "YYYY-MM-DD", "YYYY-MM-DDTHH:MM", or with
// ":SS" and ".mmm", a "T" or a blank between date and time, and an optional
// "Z"; always UTC. False for anything else.
bool NormalizeLedgerTime(std::string_view text, std::string& utc);

// A log.txt timestamp ("YYYY-MM-DD HH:MM:SS", local time) in UTC; false
// when it is no such time.
bool LocalLogTimeToUtc(std::string_view local, std::string& utc);

}  // namespace kd5510
