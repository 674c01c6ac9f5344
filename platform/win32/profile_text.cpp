#include "platform/win32/profile_text.h"

#include <algorithm>
#include <vector>

namespace kd5510::win32 {

namespace {

constexpr std::string_view BLANKS = " \t\v\f\x1a\r\n";
constexpr std::string_view DEFAULT_LINE_END = "\r\n";

struct Line {
  std::string text;    // without its line end
  std::string ending;  // "\r\n", "\n", "\r" or empty on a last line without one
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  // The next CR and the next LF, each found again only once passed: a file
  // of megabytes is looked through about twice, whatever its lines.
  size_t nextCr = content.find('\r');
  size_t nextLf = content.find('\n');
  size_t start = 0;
  while (start < content.size()) {
    if (nextCr != std::string_view::npos && nextCr < start) nextCr = content.find('\r', start);
    if (nextLf != std::string_view::npos && nextLf < start) nextLf = content.find('\n', start);
    const size_t end = std::min(nextCr, nextLf);
    Line line;
    if (end == std::string_view::npos) {
      line.text.assign(content.substr(start));
      start = content.size();
    } else {
      line.text.assign(content.substr(start, end - start));
      const size_t endingSize = content.compare(end, 2, "\r\n") == 0 ? 2 : 1;
      line.ending.assign(content.substr(end, endingSize));
      start = end + endingSize;
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// A name or value as a C string: a NUL ends it.
std::string_view UpToNul(std::string_view text) { return text.substr(0, text.find('\0')); }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualNames(std::string_view a, std::string_view b) {
  a = UpToNul(TrimBlanks(a));
  b = UpToNul(TrimBlanks(b));
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// A line that starts with '[' and holds a ']' opens a section named up to
// its last ']'.
bool SectionHeader(std::string_view text, std::string_view& name) {
  text = TrimBlanks(text);
  if (text.empty() || text.front() != '[') return false;
  const size_t close = text.rfind(']');
  if (close == 0) return false;
  if (close == std::string_view::npos) return false;
  name = text.substr(1, close - 1);
  return true;
}

// Any other line that is not blank is a key, with a value after its '='.
struct Entry {
  std::string_view key;
  std::optional<size_t> equals;
};

std::optional<Entry> EntryOf(std::string_view text) {
  if (TrimBlanks(text).empty()) return std::nullopt;
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) return Entry{text, std::nullopt};
  return Entry{text.substr(0, equals), equals};
}

// Where a section lies: its header (none for the lines before the first
// header) and the line after its last one.
struct SectionSpan {
  std::optional<size_t> header;
  size_t first = 0;  // first line after the header
  size_t end = 0;
};

std::optional<SectionSpan> FindSection(const std::vector<Line>& lines, std::string_view section) {
  std::optional<SectionSpan> span;
  // The lines before any header form the section "", always the first.
  if (UpToNul(TrimBlanks(section)).empty()) span = SectionSpan{std::nullopt, 0, 0};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view name;
    if (!SectionHeader(lines[i].text, name)) continue;
    if (span) {
      span->end = i;
      return span;
    }
    if (EqualNames(name, section)) span = SectionSpan{i, i + 1, 0};
  }
  if (span) span->end = lines.size();
  return span;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, const SectionSpan& span,
                              std::string_view key) {
  for (size_t i = span.first; i < span.end; ++i) {
    std::optional<Entry> entry = EntryOf(lines[i].text);
    if (entry && EqualNames(entry->key, key)) return i;
  }
  return std::nullopt;
}

std::string Join(const std::vector<Line>& lines) {
  std::string content;
  for (const Line& line : lines) content += line.text + line.ending;
  return content;
}

std::string LineEndOf(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    if (!line.ending.empty()) return line.ending;
  }
  return std::string(DEFAULT_LINE_END);
}

void EndLine(Line& line, const std::string& lineEnd) {
  if (line.ending.empty()) line.ending = lineEnd;
}

}  // namespace

std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(BLANKS);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(BLANKS);
  return text.substr(first, last - first + 1);
}

std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key) {
  const std::vector<Line> lines = SplitLines(content);
  const std::optional<SectionSpan> span = FindSection(lines, section);
  if (!span) return std::nullopt;
  const std::optional<size_t> at = FindKey(lines, *span, key);
  if (!at) return std::nullopt;
  const std::string_view text = lines[*at].text;
  const std::optional<Entry> entry = EntryOf(text);
  if (!entry->equals) return std::nullopt;
  return std::string(UpToNul(TrimBlanks(text.substr(*entry->equals + 1))));
}

std::string SetProfileValue(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view value) {
  std::vector<Line> lines = SplitLines(content);
  const std::string lineEnd = LineEndOf(lines);
  const std::optional<SectionSpan> span = FindSection(lines, section);

  if (span) {
    if (std::optional<size_t> at = FindKey(lines, *span, key)) {
      std::string& text = lines[*at].text;
      const std::optional<Entry> entry = EntryOf(text);
      if (!entry->equals) {
        text = std::string(TrimBlanks(text)) + "=" + std::string(value);
        return Join(lines);
      }
      // Keep the key as written and the blanks after '='; swap the value.
      const size_t equals = *entry->equals;
      size_t valueStart = text.find_first_not_of(BLANKS, equals + 1);
      if (valueStart == std::string::npos) valueStart = text.size();
      // A value that brings blanks of its own in front takes the place of
      // those after '=': kept as well, they would grow with every save.
      if (!value.empty() && BLANKS.find(value.front()) != std::string_view::npos) {
        valueStart = equals + 1;
      }
      text = text.substr(0, valueStart) + std::string(value);
      return Join(lines);
    }
  }

  Line entry{std::string(key) + "=" + std::string(value), lineEnd};
  if (span) {
    // After the section's last entry, or right after its header.
    std::optional<size_t> insertAfter = span->header;
    for (size_t i = span->first; i < span->end; ++i) {
      if (EntryOf(lines[i].text)) insertAfter = i;
    }
    const size_t at = insertAfter ? *insertAfter + 1 : 0;
    if (insertAfter) EndLine(lines[*insertAfter], lineEnd);
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
    return Join(lines);
  }

  if (!lines.empty()) EndLine(lines.back(), lineEnd);
  lines.push_back(Line{"[" + std::string(section) + "]", lineEnd});
  lines.push_back(entry);
  return Join(lines);
}

std::string DeleteProfileKey(std::string_view content, std::string_view section,
                             std::string_view key) {
  std::vector<Line> lines = SplitLines(content);
  const std::optional<SectionSpan> span = FindSection(lines, section);
  if (!span) return std::string(content);
  const std::optional<size_t> at = FindKey(lines, *span, key);
  if (!at) return std::string(content);
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(*at));
  return Join(lines);
}

std::string DeleteProfileSection(std::string_view content, std::string_view section) {
  std::vector<Line> lines = SplitLines(content);
  const std::optional<SectionSpan> span = FindSection(lines, section);
  if (!span) return std::string(content);
  const size_t first = span->header ? *span->header : span->first;
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first),
              lines.begin() + static_cast<std::ptrdiff_t>(span->end));
  return Join(lines);
}

}  // namespace kd5510::win32
