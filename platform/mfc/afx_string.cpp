/*
 * Implements CString's operations on the std::string text_, using int lengths and positions.
 * Format and AppendFormat share FormatV, the slicing calls clamp their arguments to the text, and
 * the searches answer -1 when nothing is found. Case and trim calls edit in place and return the
 * string, so they can be chained. GetBuffer hands out the storage itself, and ReleaseBuffer must
 * follow to set the length again.
 */
#include "platform/mfc/afx_string.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Formats twice, first to measure and then to write. The measuring pass uses up its argument list,
// so it works on a copy.
std::string FormatV(LPCTSTR format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // A formatting error (negative) and an empty result both give an empty string.
  if (needed <= 0) return {};
  // vsnprintf also writes a terminator: "%d" with 123 needs 3 characters and a buffer of 4, cut
  // back to 3 below.
  std::string out(static_cast<std::size_t>(needed) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), format, args);
  out.resize(static_cast<std::size_t>(needed));
  return out;
}

// The cast matters because isspace is undefined for negative char values other than EOF.
bool IsBlank(char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; }

}  // namespace

int CString::Compare(LPCTSTR other) const { return std::strcmp(text_.c_str(), other ? other : ""); }

int CString::CompareNoCase(LPCTSTR other) const {
  return strcasecmp(text_.c_str(), other ? other : "");
}

void CString::Format(LPCTSTR format, ...) {
  va_list args;
  va_start(args, format);
  // The result is built separately before it replaces text_, so an argument may point into this
  // string's old text.
  text_ = FormatV(format, args);
  va_end(args);
}

void CString::AppendFormat(LPCTSTR format, ...) {
  va_list args;
  va_start(args, format);
  text_ += FormatV(format, args);
  va_end(args);
}

CString CString::Left(int count) const {
  count = std::clamp(count, 0, GetLength());
  return CString(text_.substr(0, static_cast<std::size_t>(count)));
}

CString CString::Right(int count) const {
  count = std::clamp(count, 0, GetLength());
  // Right(2) of "abcde" starts at 5 - 2 = 3 and gives "de".
  return CString(text_.substr(text_.size() - static_cast<std::size_t>(count)));
}

CString CString::Mid(int first) const { return Mid(first, GetLength()); }

CString CString::Mid(int first, int count) const {
  first = std::clamp(first, 0, GetLength());
  // Limited to what follows first: Mid(3, 10) of "hello" gives "lo". The one-argument Mid relies
  // on this when it passes the full length.
  count = std::clamp(count, 0, GetLength() - first);
  return CString(text_.substr(static_cast<std::size_t>(first), static_cast<std::size_t>(count)));
}

int CString::Find(char ch, int start) const {
  if (start < 0 || start > GetLength()) return -1;
  const std::size_t at = text_.find(ch, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCTSTR sub, int start) const {
  if (sub == nullptr || start < 0 || start > GetLength()) return -1;
  // An empty sub is found at start itself, even at the end of the text.
  const std::size_t at = text_.find(sub, static_cast<std::size_t>(start));
  return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString& CString::MakeUpper() {
  for (char& ch : text_) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return *this;
}

CString& CString::MakeLower() {
  for (char& ch : text_) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
  text_.erase(text_.begin(), std::find_if_not(text_.begin(), text_.end(), IsBlank));
  return *this;
}

CString& CString::TrimRight() {
  // base() gives the position just after the last non-blank character; in an all-blank string that
  // is the beginning, so everything is erased.
  text_.erase(std::find_if_not(text_.rbegin(), text_.rend(), IsBlank).base(), text_.end());
  return *this;
}

int CString::Replace(LPCTSTR from, LPCTSTR to) {
  // An empty needle would match at every position, and the loop below would not end properly.
  if (from == nullptr || *from == '\0') return 0;
  // Copied because from and to may point into text_, whose storage changes during the loop.
  const std::string needle(from);
  const std::string replacement(to ? to : "");
  int count = 0;
  // The search resumes after the inserted text, so replacing "a" with "aa" in "a" stops after one
  // replacement.
  for (std::size_t at = text_.find(needle); at != std::string::npos;
       at = text_.find(needle, at + replacement.size())) {
    text_.replace(at, needle.size(), replacement);
    ++count;
  }
  return count;
}

LPTSTR CString::GetBuffer(int minLength) {
  // Only grows, padding with null characters that count towards the length until ReleaseBuffer.
  if (minLength > GetLength()) text_.resize(static_cast<std::size_t>(minLength));
  return text_.data();
}

void CString::ReleaseBuffer(int newLength) {
  if (newLength < 0) {
    // A negative length means the text ends at the first null character.
    text_.resize(std::strlen(text_.c_str()));
  } else {
    // Can shorten the text but not extend it.
    text_.resize(std::min(static_cast<std::size_t>(newLength), text_.size()));
  }
}
