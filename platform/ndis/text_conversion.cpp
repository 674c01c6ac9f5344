/*
 * Converts between UTF-16 and UTF-8 one code point at a time. Both directions clear `out` first
 * and stop at the first malformed unit, leaving there what was converted before it, so the result
 * counts only on true. AppendUtf8 checks nothing itself and relies on Utf16ToUtf8 to have paired
 * the surrogates.
 */
#include "platform/ndis/text_conversion.h"

namespace kd5510::ndis {

namespace {

// The lead byte tells the length and each later byte carries six bits: U+20AC becomes E2 82 AC.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Independent of the locale, unlike tolower.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool Utf16ToUtf8(const WCHAR* text, SIZE_T chars, std::string* out) {
  out->clear();
  for (SIZE_T i = 0; i < chars; ++i) {
    char32_t c = text[i];
    if (IsHighSurrogate(c)) {
      if (i + 1 >= chars || !IsLowSurrogate(text[i + 1])) return false;
      // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(text[i + 1]) - 0xDC00);
      ++i;
    } else if (IsLowSurrogate(c)) {
      return false;
    }
    AppendUtf8(c, out);
  }
  return true;
}

bool Utf8ToUtf16(std::string_view text, std::u16string* out) {
  out->clear();
  SIZE_T i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    char32_t c;
    SIZE_T extra;
    // The smallest code point that needs this many bytes. C0 80 decodes to 0, below 0x80, and is
    // refused as overlong.
    char32_t minimum;
    if (byte < 0x80) {
      c = byte;
      extra = 0;
      minimum = 0;
    } else if ((byte & 0xE0) == 0xC0) {
      c = byte & 0x1F;
      extra = 1;
      minimum = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      c = byte & 0x0F;
      extra = 2;
      minimum = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      c = byte & 0x07;
      extra = 3;
      minimum = 0x10000;
    } else {
      return false;
    }
    // The remaining size includes the lead byte, so it must exceed `extra`; this keeps the loop
    // below inside the text.
    if (text.size() - i <= extra) return false;
    for (SIZE_T k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
    if (c < minimum || c > 0x10FFFF || IsHighSurrogate(c) || IsLowSurrogate(c)) return false;
    if (c >= 0x10000) {
      // The remaining 20 bits are split in two: U+1F600 leaves 0xF600, giving D83D and DE00.
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
    i += extra + 1;
  }
  return true;
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (SIZE_T i = 0; i < a.size(); ++i) {
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  }
  return true;
}

}  // namespace kd5510::ndis
