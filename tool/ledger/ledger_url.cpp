#include "tool/ledger/ledger_url.h"

#include <cctype>
#include <string_view>

#include "common/hex_digits.h"
#include "tool/ledger/address_ledger.h"

namespace kd5510 {
namespace {

constexpr std::string_view kSqlitePrefix = "sqlite:";
constexpr std::string_view kPasswordKey = "password";

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

bool IsPostgresUri(std::string_view url) {
  return StartsWith(url, "postgresql://") || StartsWith(url, "postgres://");
}

std::string PercentDecoded(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    uint8_t byte = 0;
    if (text[i] == '%' && ParseHexByte(text, i + 1, &byte)) {
      decoded += static_cast<char>(byte);
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// A span of the URL to drop from its printable form, and the password it held.
struct Secret {
  size_t begin = 0, end = 0;
  std::string value;
};

// URI: "scheme://user:password@host/db?password=...&...".
std::vector<Secret> UriSecrets(std::string_view url) {
  std::vector<Secret> secrets;
  const size_t authority = url.find("://") + 3;
  const size_t authorityEnd = std::min(url.find_first_of("/?#", authority), url.size());
  const size_t at = url.rfind('@', authorityEnd == url.size() ? std::string_view::npos : authorityEnd);
  if (at != std::string_view::npos && at >= authority) {
    const size_t colon = url.find(':', authority);
    if (colon != std::string_view::npos && colon < at) {
      secrets.push_back({colon, at, PercentDecoded(url.substr(colon + 1, at - colon - 1))});
    }
  }
  const size_t query = url.find('?', authority);
  if (query == std::string_view::npos) return secrets;
  size_t start = query + 1;
  while (start <= url.size()) {
    const size_t end = std::min(url.find('&', start), url.size());
    const std::string_view pair = url.substr(start, end - start);
    const size_t equals = pair.find('=');
    if (PercentDecoded(pair.substr(0, equals)) == kPasswordKey) {
      // The pair goes with the separator before it (or after it, when first).
      const bool first = start == query + 1;
      const size_t dropBegin = first ? start : start - 1;
      const size_t dropEnd = first && end < url.size() ? end + 1 : end;
      const std::string_view value = equals == std::string_view::npos ? "" : pair.substr(equals + 1);
      secrets.push_back({dropBegin, dropEnd, PercentDecoded(value)});
    }
    if (end == url.size()) break;
    start = end + 1;
  }
  return secrets;
}

// key=value words: "host=h password='a b' dbname=d"; a value is quoted with
// single quotes, a backslash takes the next character as it is.
std::vector<Secret> KeywordSecrets(std::string_view url) {
  std::vector<Secret> secrets;
  size_t i = 0;
  const auto blank = [&](size_t at) { return at < url.size() && std::isspace(static_cast<unsigned char>(url[at])); };
  while (i < url.size()) {
    while (blank(i)) ++i;
    if (i >= url.size()) break;
    const size_t pairBegin = i;
    while (i < url.size() && url[i] != '=' && !blank(i)) ++i;
    const std::string_view key = url.substr(pairBegin, i - pairBegin);
    while (blank(i)) ++i;
    if (i < url.size() && url[i] == '=') ++i;
    while (blank(i)) ++i;
    std::string value;
    if (i < url.size() && url[i] == '\'') {
      for (++i; i < url.size() && url[i] != '\''; ++i) {
        if (url[i] == '\\' && i + 1 < url.size()) ++i;
        value += url[i];
      }
      if (i < url.size()) ++i;
    } else {
      for (; i < url.size() && !blank(i); ++i) {
        if (url[i] == '\\' && i + 1 < url.size()) ++i;
        value += url[i];
      }
    }
    if (key == kPasswordKey) secrets.push_back({pairBegin, i, value});
  }
  return secrets;
}

std::vector<Secret> SecretsOf(const std::string& url) {
  switch (LedgerBackEndOf(url)) {
    case LedgerBackEnd::Postgres:
      return IsPostgresUri(url) ? UriSecrets(url) : KeywordSecrets(url);
    case LedgerBackEnd::None:
      // Not ours, but it may still be printed in the refusal.
      return url.find("://") != std::string::npos ? UriSecrets(url) : KeywordSecrets(url);
    case LedgerBackEnd::Sqlite:
      break;
  }
  return {};
}

}  // namespace

LedgerBackEnd LedgerBackEndOf(const std::string& url) {
  if (StartsWith(url, kSqlitePrefix) && url.size() > kSqlitePrefix.size()) return LedgerBackEnd::Sqlite;
  if (IsPostgresUri(url)) return LedgerBackEnd::Postgres;
  // A libpq key=value string: its first word is "key=" something.
  const size_t equals = url.find('=');
  if (equals != std::string::npos && equals > 0 && url.find("://") == std::string::npos) {
    const std::string_view key(url.data(), equals);
    const size_t begin = key.find_first_not_of(" \t");
    if (begin != std::string_view::npos && key.find_first_of(":/", begin) == std::string_view::npos) {
      return LedgerBackEnd::Postgres;
    }
  }
  return LedgerBackEnd::None;
}

std::string SqlitePathOf(const std::string& url) { return url.substr(kSqlitePrefix.size()); }

std::vector<std::string> LedgerUrlPasswords(const std::string& url) {
  std::vector<std::string> passwords;
  for (const Secret& secret : SecretsOf(url)) {
    if (!secret.value.empty()) passwords.push_back(secret.value);
  }
  // The raw text too, when the decoded form differs (a "%40" in a URI).
  for (const Secret& secret : SecretsOf(url)) {
    const std::string raw = url.substr(secret.begin, secret.end - secret.begin);
    const size_t cut = raw.find_first_of(":=");
    if (cut != std::string::npos && cut + 1 < raw.size()) passwords.push_back(raw.substr(cut + 1));
  }
  return passwords;
}

std::string WithoutPasswords(std::string message, const std::string& url) {
  for (const std::string& password : LedgerUrlPasswords(url)) {
    for (size_t at = message.find(password); at != std::string::npos; at = message.find(password, at + 3)) {
      message.replace(at, password.size(), "***");
    }
  }
  return message;
}

bool IsLedgerUrl(const std::string& url) { return LedgerBackEndOf(url) != LedgerBackEnd::None; }

std::string PrintableLedgerUrl(const std::string& url) {
  std::string printable = url;
  const std::vector<Secret> secrets = SecretsOf(url);
  // From the back, so the earlier spans keep their places.
  for (auto it = secrets.rbegin(); it != secrets.rend(); ++it) {
    printable.erase(it->begin, it->end - it->begin);
  }
  if (LedgerBackEndOf(url) == LedgerBackEnd::Postgres && !IsPostgresUri(url)) {
    // Dropped pairs leave their blanks behind.
    std::string tidy;
    for (char c : printable) {
      if (c == ' ' && (tidy.empty() || tidy.back() == ' ')) continue;
      tidy += c;
    }
    while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
    printable = tidy;
  }
  if (!printable.empty() && printable.back() == '?') printable.pop_back();
  return printable;
}

}  // namespace kd5510
