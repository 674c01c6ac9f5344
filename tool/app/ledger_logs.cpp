#include "tool/app/ledger_logs.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string_view>

#include "tool/ledger/ledger_text.h"
#include "tool/shell/log_index.h"

namespace kd5510 {
namespace {

// "YYYY-MM-DD HH:MM:SS" at the start of a line.
constexpr size_t kLogTimeLength = 19;

}  // namespace

bool ReadLoggedBurns(const std::string& path, std::vector<LoggedBurn>& burns, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string data = whole.str();
  size_t start = 0;
  // Any line end ends a line, a lone CR too, as the run reads its log.
  while (start <= data.size()) {
    const size_t end = std::min(data.find_first_of("\r\n", start), data.size());
    const std::string_view line(data.data() + start, end - start);
    std::string_view text;
    if (SuccessLineText(line, text)) {
      LoggedBurn burn{std::string(text), {}};
      if (line.size() > kLogTimeLength) LocalLogTimeToUtc(line.substr(0, kLogTimeLength), burn.when);
      burns.push_back(std::move(burn));
    }
    if (end == data.size()) break;
    start = end + 1;
  }
  return true;
}

}  // namespace kd5510
