#include "tool/shell/log_index.h"

#include <cctype>
#include <functional>
#include <vector>

#include "platform/win32/win32.h"
#include "tool/shell/shell_texts.h"

namespace kd5510 {

namespace {

constexpr DWORD READ_CHUNK = 1 << 20;
constexpr std::string_view SUCCESS_END = "  SUCCESS";
constexpr std::string_view FAIL_END = "  fail";
// "YYYY-MM-DD HH:MM:SS   ": digits where the format puts them.
constexpr std::string_view TIMESTAMP_SHAPE = "dddd-dd-dd dd:dd:dd   ";

bool HasTimestamp(std::string_view line) {
  if (line.size() < TIMESTAMP_SHAPE.size()) return false;
  for (size_t i = 0; i < TIMESTAMP_SHAPE.size(); ++i) {
    const char want = TIMESTAMP_SHAPE[i];
    if (want == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != want) return false;
  }
  return true;
}

std::string Upper(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper;
}

}  // namespace

void ForEachSuccessText(std::string_view line, const std::function<void(std::string_view)>& visit) {
  // Records glued onto one line (a line written after a last line that had
  // no end) are split where each outcome ends.
  size_t start = 0;
  for (size_t end = line.find(SUCCESS_END); end != std::string_view::npos;
       end = line.find(SUCCESS_END, start)) {
    std::string_view record = line.substr(start, end - start);
    const size_t failed = record.rfind(FAIL_END);
    if (failed != std::string_view::npos) record.remove_prefix(failed + FAIL_END.size());
    if (HasTimestamp(record)) record.remove_prefix(TIMESTAMP_SHAPE.size());
    visit(record);
    start = end + SUCCESS_END.size();
  }
}

bool SuccessLineText(std::string_view line, std::string_view& text) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  if (line.size() < SUCCESS_END.size() || line.substr(line.size() - SUCCESS_END.size()) != SUCCESS_END) {
    return false;
  }
  line.remove_suffix(SUCCESS_END.size());
  if (HasTimestamp(line)) line.remove_prefix(TIMESTAMP_SHAPE.size());
  text = line;
  return true;
}

void LogIndex::Load() {
  m_burned.clear();
  // Shared, so a run reading the record never keeps a writer out for long.
  HANDLE file = CreateFileA(LOG_FILE_NAME, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  std::vector<char> chunk(READ_CHUNK);
  const auto add = [this](std::string_view text) { Add(text); };
  std::string partial;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, chunk.data(), READ_CHUNK, &got, nullptr) || got == 0) break;
    std::string_view data(chunk.data(), got);
    size_t start = 0;
    // Any line end ends a record, a lone CR too.
    for (size_t end = data.find_first_of("\r\n"); end != std::string_view::npos;
         end = data.find_first_of("\r\n", start)) {
      std::string_view line = data.substr(start, end - start);
      if (!partial.empty()) {
        partial.append(line);
        line = partial;
      }
      ForEachSuccessText(line, add);
      partial.clear();
      start = end + 1;
    }
    partial.append(data.substr(start));
  }
  // A last line without its end still says the address was used.
  ForEachSuccessText(partial, add);
  CloseHandle(file);
}

bool LogIndex::Holds(std::string_view mac) const { return m_burned.count(Upper(mac)) != 0; }

void LogIndex::Add(std::string_view mac) { m_burned.insert(Upper(mac)); }

}  // namespace kd5510
