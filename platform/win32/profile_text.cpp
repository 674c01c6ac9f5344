#include "platform/win32/profile_text.h"

#include <climits>
#include <cstdint>
#include <vector>

namespace kd5510::win32 {

namespace {

constexpr std::string_view BLANKS = " \t";
constexpr std::string_view DEFAULT_LINE_END = "\r\n";

struct Line {
  std::string text;    // without its line end
  std::string ending;  // "\r\n", "\n", "\r" or empty on a last line without one
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    size_t newline = content.find('\n', start);
    Line line;
    if (newline == std::string_view::npos) {
      line.text.assign(content.substr(start));
      if (!line.text.empty() && line.text.back() == '\r') {
        line.text.pop_back();
        line.ending = "\r";
      }
      start = content.size();
    } else {
      size_t end = newline;
      if (end > start && content[end - 1] == '\r') --end;
      line.text.assign(content.substr(start, end - start));
      line.ending.assign(content.substr(end, newline + 1 - end));
      start = newline + 1;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNames(std::string_view a, std::string_view b) {
  a = TrimBlanks(a);
  b = TrimBlanks(b);
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// A line that starts with '[' opens a section named up to the ']'.
bool SectionHeader(std::string_view text, std::string_view& name) {
  text = TrimBlanks(text);
  if (text.empty() || text.front() != '[') return false;
  size_t close = text.find(']');
  name = text.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  return true;
}

// A line with '=' outside a header is an entry: key before it, value after.
bool Entry(std::string_view text, std::string_view& key, size_t& equals) {
  equals = text.find('=');
  if (equals == std::string_view::npos) return false;
  key = text.substr(0, equals);
  return true;
}

// Walks the lines and calls `visit(index, inSection)` for each line that is
// not a header, with whether it lies in a section named `section`.
template <typename Visit>
void ForEachBodyLine(const std::vector<Line>& lines, std::string_view section, Visit visit) {
  bool inSection = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionHeader(lines[i].text, name)) {
      inSection = EqualNames(name, section);
      continue;
    }
    if (!visit(i, inSection)) return;
  }
}

std::string Join(const std::vector<Line>& lines) {
  std::string content;
  for (const Line& line : lines) content += line.text + line.ending;
  return content;
}

std::string LineEndOf(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (line.ending == "\r\n" || line.ending == "\n") return line.ending;
  }
  return std::string(DEFAULT_LINE_END);
}

// Gives a last line that has no line end one. Its own final CR was read as
// its ending, so a text that still ends in CR keeps it only when CRLF is
// written: CR then LF alone would read back as one CRLF, a CR shorter.
void EndLastLine(Line& line, const std::string& lineEnd) {
  if (!line.ending.empty() && line.ending != "\r") return;
  const bool textEndsInCr = !line.text.empty() && line.text.back() == '\r';
  line.ending = textEndsInCr && lineEnd == "\n" ? "\r\n" : lineEnd;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  size_t last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key) {
  std::vector<Line> lines = SplitLines(content);
  std::optional<std::string> value;
  ForEachBodyLine(lines, section, [&](size_t i, bool inSection) {
    std::string_view entryKey;
    size_t equals = 0;
    if (inSection && Entry(lines[i].text, entryKey, equals) && EqualNames(entryKey, key)) {
      value = std::string(TrimBlanks(std::string_view(lines[i].text).substr(equals + 1)));
      return false;
    }
    return true;
  });
  return value;
}

std::string SetProfileValue(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view value) {
  std::vector<Line> lines = SplitLines(content);
  std::string lineEnd = LineEndOf(lines);

  bool replaced = false;
  ForEachBodyLine(lines, section, [&](size_t i, bool inSection) {
    std::string_view entryKey;
    size_t equals = 0;
    if (inSection && Entry(lines[i].text, entryKey, equals) && EqualNames(entryKey, key)) {
      // Keep the key as written and the blanks after '='; swap the value.
      size_t valueStart = lines[i].text.find_first_not_of(BLANKS, equals + 1);
      if (valueStart == std::string::npos) valueStart = lines[i].text.size();
      // A value that brings blanks of its own in front takes the place of
      // those after '=': kept as well, they would grow with every save.
      if (!value.empty() && BLANKS.find(value.front()) != std::string_view::npos) {
        valueStart = equals + 1;
      }
      lines[i].text = lines[i].text.substr(0, valueStart) + std::string(value);
      replaced = true;
      return false;
    }
    return true;
  });
  if (replaced) return Join(lines);

  Line entry{std::string(key) + "=" + std::string(value), lineEnd};

  // The first section of that name, and the last entry inside it.
  std::optional<size_t> insertAfter;
  bool inTarget = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (SectionHeader(lines[i].text, name)) {
      if (inTarget) break;
      if (EqualNames(name, section)) {
        inTarget = true;
        insertAfter = i;
      }
      continue;
    }
    std::string_view entryKey;
    size_t equals = 0;
    if (inTarget && Entry(lines[i].text, entryKey, equals)) insertAfter = i;
  }

  if (insertAfter) {
    EndLastLine(lines[*insertAfter], lineEnd);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*insertAfter) + 1, entry);
    return Join(lines);
  }

  if (!lines.empty()) EndLastLine(lines.back(), lineEnd);
  lines.push_back(Line{"[" + std::string(section) + "]", lineEnd});
  lines.push_back(entry);
  return Join(lines);
}

std::optional<int> ParseLeadingDecimal(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  size_t firstDigit = i;
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    if (magnitude > static_cast<int64_t>(INT_MAX) + 1) return std::nullopt;
  }
  if (i == firstDigit) return std::nullopt;
  int64_t number = negative ? -magnitude : magnitude;
  if (number > INT_MAX || number < INT_MIN) return std::nullopt;
  return static_cast<int>(number);
}

}  // namespace kd5510::win32
