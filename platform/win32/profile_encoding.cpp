/*
 * Turns the bytes of a profile file into UTF-8 text and back. DecodeProfile picks the encoding
 * from the leading mark, strips the mark and records the choice in ProfileContent; EncodeProfile
 * follows that record to restore the mark and convert the text. Conversions go through single code
 * points, with malformed UTF-8 or UTF-16 input becoming U+FFFD. Pure ASCII takes a shortcut in the
 * ANSI and UTF-8 paths, but not in the UTF-16 ones.
 */
#include "platform/win32/profile_encoding.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace kd5510::win32 {

namespace {

constexpr std::string_view UTF8_MARK = "\xef\xbb\xbf";
constexpr std::string_view UTF16LE_MARK = "\xff\xfe";
constexpr std::string_view UTF16BE_MARK = "\xfe\xff";
constexpr char32_t REPLACEMENT = 0xFFFD;

// Windows-1252 from 0x80 to 0x9F; the five bytes it leaves undefined stand
// for the control characters of the same value, so every byte round-trips.
constexpr std::array<char16_t, 32> HIGH_CONTROLS = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Outside 0x80 to 0x9F the byte value is already the code point. Byte 0x80 gives U+20AC, which
// AppendUtf8 writes as E2 82 AC.
char32_t AnsiCharacter(unsigned char byte) {
  if (byte >= 0x80 && byte < 0xA0) return HIGH_CONTROLS[byte - 0x80];
  return byte;
}

// The inverse of AnsiCharacter; returns false and leaves `byte` alone when the code page lacks
// `c`. U+20AC is entry 0 and gives 0x80, while U+0080 itself is in no entry and fails.
bool AnsiByte(char32_t c, char& byte) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
    byte = static_cast<char>(c);
    return true;
  }
  for (size_t i = 0; i < HIGH_CONTROLS.size(); ++i) {
    if (HIGH_CONTROLS[i] == c) {
      byte = static_cast<char>(0x80 + i);
      return true;
    }
  }
  return false;
}

// Does not check `c`: callers pass no surrogates and nothing above U+10FFFF.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// The next character of UTF-8 text; a byte that starts no valid sequence is
// one replacement character.
char32_t NextUtf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t at) { return static_cast<unsigned char>(text[at]); };
  // The caller must ensure i < text.size(). Each path moves `i` forward, which is what ends the
  // callers' loops.
  const unsigned char lead = byte(i);
  size_t length = 0;
  char32_t c = 0;
  // The smallest value that needs this length. C0 80 decodes to 0, below 0x80, and is rejected as
  // an overlong form.
  char32_t least = 0;
  if (lead < 0x80) {
    ++i;
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, c = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, c = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, c = lead & 0x07, least = 0x10000;
  } else {
    ++i;
    return REPLACEMENT;
  }
  // Skips only the lead byte, here and in the failures below, so what follows is read afresh: E2
  // before a line feed gives U+FFFD and keeps the line feed.
  if (i + length > text.size()) {
    ++i;
    return REPLACEMENT;
  }
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) {
      ++i;
      return REPLACEMENT;
    }
    c = (c << 6) | (byte(i + k) & 0x3F);
  }
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++i;
    return REPLACEMENT;
  }
  i += length;
  return c;
}

std::string Utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  std::string out;
  const size_t units = bytes.size() / 2;  // a last odd byte is not a unit
  const auto unit = [&](size_t k) {
    const auto first = static_cast<unsigned char>(bytes[2 * k]);
    const auto second = static_cast<unsigned char>(bytes[2 * k + 1]);
    return static_cast<char32_t>(bigEndian ? (first << 8) | second : (second << 8) | first);
  };
  for (size_t k = 0; k < units; ++k) {
    char32_t c = unit(k);
    if (c >= 0xD800 && c < 0xDC00 && k + 1 < units) {
      const char32_t low = unit(k + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600; the extra ++k then skips the
        // low half.
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
        ++k;
      }
    }
    if (c >= 0xD800 && c < 0xE000) c = REPLACEMENT;  // a lone surrogate
    AppendUtf8(out, c);
  }
  return out;
}

std::string Utf8ToUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  const auto put = [&](char32_t u) {
    const auto high = static_cast<char>(u >> 8);
    const auto low = static_cast<char>(u & 0xFF);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
  };
  for (size_t i = 0; i < text.size();) {
    const char32_t c = NextUtf8(text, i);
    if (c >= 0x10000) {
      // The reverse split: 0x1F600 - 0x10000 = 0xF600, whose upper bits 0x3D give D83D and whose
      // low ten bits 0x200 give DE00.
      put(0xD800 + ((c - 0x10000) >> 10));
      put(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      // One unit is enough, and it cannot be a surrogate, because NextUtf8 replaces those.
      put(c);
    }
  }
  return out;
}

// Plain ASCII is the same text in every encoding here: files are copied
// through whole, which keeps a settings file of megabytes cheap.
bool IsAscii(std::string_view text) {
  constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
  size_t i = 0;
  for (; i + sizeof(uint64_t) <= text.size(); i += sizeof(uint64_t)) {
    uint64_t word;
    // Copied rather than read through a cast pointer, since the text may not be aligned for a
    // uint64_t. The mask is the same in either byte order.
    std::memcpy(&word, text.data() + i, sizeof word);
    if ((word & HIGH_BITS) != 0) return false;
  }
  for (; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x80) return false;
  }
  return true;
}

// Makes sure that later steps see only well-formed UTF-8. Replaced bytes are not restored by
// EncodeProfile.
std::string ValidUtf8(std::string_view text) {
  if (IsAscii(text)) return std::string(text);
  std::string out;
  for (size_t i = 0; i < text.size();) AppendUtf8(out, NextUtf8(text, i));
  return out;
}

}  // namespace

// Only a mark selects a Unicode encoding. UTF-8 without one is read as ANSI: C3 A9 becomes two
// characters, and EncodeProfile turns them back into the same two bytes.
ProfileContent DecodeProfile(std::string_view bytes) {
  if (bytes.starts_with(UTF8_MARK)) {
    return {ProfileEncoding::Utf8, ValidUtf8(bytes.substr(UTF8_MARK.size()))};
  }
  if (bytes.starts_with(UTF16LE_MARK)) {
    return {ProfileEncoding::Utf16Le, Utf16ToUtf8(bytes.substr(UTF16LE_MARK.size()), false)};
  }
  if (bytes.starts_with(UTF16BE_MARK)) {
    return {ProfileEncoding::Utf16Be, Utf16ToUtf8(bytes.substr(UTF16BE_MARK.size()), true)};
  }
  return {ProfileEncoding::Ansi, AnsiToUtf8(bytes)};
}

std::string EncodeProfile(const ProfileContent& content) {
  switch (content.encoding) {
    case ProfileEncoding::Utf8:
      return std::string(UTF8_MARK) + content.text;
    case ProfileEncoding::Utf16Le:
      return std::string(UTF16LE_MARK) + Utf8ToUtf16(content.text, false);
    case ProfileEncoding::Utf16Be:
      return std::string(UTF16BE_MARK) + Utf8ToUtf16(content.text, true);
    case ProfileEncoding::Ansi:
      break;
  }
  return Utf8ToAnsi(content.text);
}

std::string AnsiToUtf8(std::string_view ansi) {
  if (IsAscii(ansi)) return std::string(ansi);
  std::string out;
  out.reserve(ansi.size());
  for (char byte : ansi) AppendUtf8(out, AnsiCharacter(static_cast<unsigned char>(byte)));
  return out;
}

// Writes one byte per character, so the result is never longer than the input. U+FFFD is not in
// the code page either and comes out as '?'.
std::string Utf8ToAnsi(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  std::string out;
  out.reserve(utf8.size());
  for (size_t i = 0; i < utf8.size();) {
    char byte = '?';
    if (!AnsiByte(NextUtf8(utf8, i), byte)) byte = '?';
    out.push_back(byte);
  }
  return out;
}

}  // namespace kd5510::win32
