// The addresses log.txt records as burned, read once per run so that each
// lookup before a burn costs a hash probe, not a pass over the log.
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace kd5510 {

class LogIndex {
 public:
  // Reads .\log.txt in one pass and keeps the text of every SUCCESS line.
  // A missing or unreadable log gives an empty index.
  void Load();
  // Whether a SUCCESS line holds `mac` (compared without case).
  bool Holds(std::string_view mac) const;
  // An address burned since the load.
  void Add(std::string_view mac);
  size_t Size() const { return m_burned.size(); }

 private:
  std::unordered_set<std::string> m_burned;
};

// The text of a SUCCESS line of the log ("YYYY-MM-DD HH:MM:SS   TEXT  SUCCESS",
// its line end taken off), or nothing for any other line.
bool SuccessLineText(std::string_view line, std::string_view& text);

}  // namespace kd5510
