// What a ledger URL says: which back end, and the passwords it carries, so
// that no message ever shows one.
#pragma once

#include <string>
#include <vector>

namespace kd5510 {

enum class LedgerBackEnd { None, Sqlite, Postgres };

LedgerBackEnd LedgerBackEndOf(const std::string& url);

// The PATH of "sqlite:PATH".
std::string SqlitePathOf(const std::string& url);

// Every password text the URL holds (as written and, for a URI, decoded).
std::vector<std::string> LedgerUrlPasswords(const std::string& url);

// `message` with every password of `url` replaced by "***": server and
// library messages may quote the connection string.
std::string WithoutPasswords(std::string message, const std::string& url);

}  // namespace kd5510
