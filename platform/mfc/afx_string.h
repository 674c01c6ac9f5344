// CString: the tool's 8-bit text, with the operations its code uses.
#pragma once

#include <string>

#include "platform/mfc/win_types.h"

// Holds its text in one std::string, so the length is stored instead of being found by a scan for
// NUL. A null const char* reads as empty text in the one-argument constructor, assignment, +=, +
// and ==.
class CString {
 public:
  CString() = default;
  CString(const char* text) : text_(text == nullptr ? "" : text) {}  // NOLINT: implicit as in the class library
  // Copies exactly length characters, NULs included, so text must point to at least that many and
  // must not be null.
  CString(const char* text, int length) : text_(text, static_cast<std::size_t>(length)) {}
  CString(const std::string& text) : text_(text) {}  // NOLINT
  // A single char converts implicitly to a one-character text. A negative repeat turns into a huge
  // size_t, for which std::string throws.
  CString(char ch, int repeat = 1) : text_(static_cast<std::size_t>(repeat), ch) {}

  CString& operator=(const char* text) {
    text_ = text == nullptr ? "" : text;
    return *this;
  }

  int GetLength() const { return static_cast<int>(text_.size()); }
  bool IsEmpty() const { return text_.empty(); }
  void Empty() { text_.clear(); }
  // at() checks the range: an index equal to the length throws std::out_of_range, and so does a
  // negative one, which becomes a huge size_t.
  char GetAt(int index) const { return text_.at(static_cast<std::size_t>(index)); }
  char operator[](int index) const { return GetAt(index); }
  void SetAt(int index, char ch) { text_.at(static_cast<std::size_t>(index)) = ch; }

  // The pointer is good only until the text is next changed or the object goes.
  operator LPCTSTR() const { return text_.c_str(); }  // NOLINT: the class library converts freely
  LPCTSTR GetString() const { return text_.c_str(); }
  const std::string& str() const { return text_; }

  CString& operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
  }
  CString& operator+=(const char* text) {
    if (text != nullptr) text_ += text;
    return *this;
  }
  CString& operator+=(char ch) {
    text_ += ch;
    return *this;
  }

  int Compare(LPCTSTR other) const;
  int CompareNoCase(LPCTSTR other) const;

  // The numbers 2 and 3 count the hidden this as argument 1, so the compiler checks the arguments
  // against the format string.
  void Format(LPCTSTR format, ...) __attribute__((format(printf, 2, 3)));
  void AppendFormat(LPCTSTR format, ...) __attribute__((format(printf, 2, 3)));

  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  int Find(char ch, int start = 0) const;
  int Find(LPCTSTR sub, int start = 0) const;
  CString& MakeUpper();
  CString& MakeLower();
  CString& Trim();
  CString& TrimLeft();
  CString& TrimRight();
  int Replace(LPCTSTR from, LPCTSTR to);

  // Direct writing into the text: GetBuffer gives room for at least
  // minLength characters; ReleaseBuffer ends the text at newLength, or at
  // the first NUL for -1.
  LPTSTR GetBuffer(int minLength);
  void ReleaseBuffer(int newLength = -1);

  // Friends instead of members, so that a plain const char* can stand on the left.
  friend CString operator+(const CString& a, const CString& b) { return CString(a.text_ + b.text_); }
  friend CString operator+(const CString& a, const char* b) { return CString(a.text_ + (b ? b : "")); }
  friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.text_); }
  friend CString operator+(const CString& a, char b) { return CString(a.text_ + b); }
  friend bool operator==(const CString& a, const CString& b) { return a.text_ == b.text_; }
  // A null b compares equal to empty text, as the constructor would read it.
  friend bool operator==(const CString& a, const char* b) { return a.text_ == (b ? b : ""); }
  friend bool operator==(const char* a, const CString& b) { return b == a; }
  friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
  friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
  friend bool operator!=(const char* a, const CString& b) { return !(b == a); }

 private:
  std::string text_;
};
