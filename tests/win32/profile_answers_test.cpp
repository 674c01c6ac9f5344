// The profile functions against answers taken from an independent
// implementation of the platform's API (Wine 8.0), given the same file and
// the same call: integer reads, quotes, buffer sizes, defaults, sections,
// line ends, blanks, encodings, and writes read back.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/win32.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

using namespace std::string_view_literals;
using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

// Runs tables of profile-file cases through the platform layer's integer read, string read and
// write, and compares the outcome with a stored answer. A row carries the raw bytes of a file, or
// none when no file may exist; a test puts them at one fixed path, replacing the previous row's
// file, then makes the call through a relative name for that path. Write rows are judged by
// reading keys back and by the file's first bytes, so they depend on the string read being right.
// The last test compares a whole UTF-16 file byte by byte. Mismatches are reported with their
// bytes escaped.
constexpr char INI[] = ".\\answers.ini";

// One integer read. The file is a view with its own length because UTF-16 rows contain zero bytes,
// at which a C string would end.
struct IntCase {
  const char* group;
  std::string_view file;
  const char* key;  // in section CFG
  // Passed as a signed number but handed back unsigned: a fallback of -1 is expected as
  // 4294967295.
  int fallback;
  // The result is unsigned, so a stored -7 appears as 2^32 - 7 = 4294967289.
  uint32_t expected;
};

struct StringCase {
  const char* group;
  std::string_view file;
  // Must not be null, nor may the key, because the test joins both into a std::string for its
  // trace. An empty section name selects the lines before the first header.
  const char* section;
  const char* key;
  const char* fallback;
  // Capacity told to the API, terminator included; the test allocates one byte more.
  DWORD size;
  DWORD expectedCount;
  std::string_view expectedText;
};

// A write, then reads of section CFG with the default "(none)".
struct WriteCase {
  std::optional<std::string_view> file;  // none: no file before the write
  const char* section;
  // Null deletes the whole section named above; the value is then null as well.
  const char* key;
  // Null with a key present deletes that key, while an empty string keeps the key with an empty
  // value.
  const char* value;
  std::string_view expectedStart;  // the file's first bytes: its mark, if any
  std::vector<std::pair<const char*, std::string_view>> reads;
};

// Results wrap modulo 2^32: 99999999999 - 23 * 4294967296 = 1215752191. Only lower-case 0x, 0o and
// 0b prefixes count, so 0X1F stops after the 0. The long row ending in 7 expects 268435456, which
// is 10^28 modulo 2^32: just the first 29 characters take part, else the result would be odd. Text
// without a leading number gives 0, while an empty or missing value gives the fallback. Octal
// escapes end after three digits, so \0420\042 is a quoted 0; a hex escape would swallow digits
// that follow it.
const IntCase INT_CASES[] = {
    {"integer", "[CFG]\015\012k=0\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=\0420\042\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k='0'\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k= 0\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=1\015\012"sv, "k", -1, 1u},
    {"integer", "[CFG]\015\012k=0x1\015\012"sv, "k", -1, 1u},
    {"integer", "[CFG]\015\012k=0X1F\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=0xA\015\012"sv, "k", -1, 10u},
    {"integer", "[CFG]\015\012k=0xa\015\012"sv, "k", -1, 10u},
    {"integer", "[CFG]\015\012k=0xG\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=-0x10\015\012"sv, "k", -1, 4294967280u},
    {"integer", "[CFG]\015\012k=4294967297\015\012"sv, "k", -1, 1u},
    {"integer", "[CFG]\015\012k=99999999999\015\012"sv, "k", -1, 1215752191u},
    {"integer", "[CFG]\015\012k=4294967295\015\012"sv, "k", -1, 4294967295u},
    {"integer", "[CFG]\015\012k=4294967296\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=-2147483648\015\012"sv, "k", -1, 2147483648u},
    {"integer", "[CFG]\015\012k=2147483648\015\012"sv, "k", -1, 2147483648u},
    {"integer", "[CFG]\015\012k=-4294967295\015\012"sv, "k", -1, 1u},
    {"integer", "[CFG]\015\012k=on\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=-\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=--1\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=+-1\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=- 1\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=010\015\012"sv, "k", -1, 10u},
    {"integer", "[CFG]\015\012k=-0\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=0o17\015\012"sv, "k", -1, 15u},
    {"integer", "[CFG]\015\012k=0O17\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=0o8\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=0b101\015\012"sv, "k", -1, 5u},
    {"integer", "[CFG]\015\012k=0B11\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=0b2\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=-0b1\015\012"sv, "k", -1, 4294967295u},
    {"integer", "[CFG]\015\012k=0b\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=0x\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=0x-1\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=00x1\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=12abc\015\012"sv, "k", -1, 12u},
    {"integer", "[CFG]\015\012k=0x1g\015\012"sv, "k", -1, 1u},
    {"integer", "[CFG]\015\012k=1 2\015\012"sv, "k", -1, 1u},
    {"integer", "[CFG]\015\012k=1e5\015\012"sv, "k", -1, 1u},
    {"integer", "[CFG]\015\012k=+5\015\012"sv, "k", -1, 5u},
    {"integer", "[CFG]\015\012k= -7\015\012"sv, "k", -1, 4294967289u},
    {"integer", "[CFG]\015\012k=\0113\015\012"sv, "k", -1, 3u},
    {"integer", "[CFG]\015\012k=\042-1\042\015\012"sv, "k", -1, 4294967295u},
    {"integer", "[CFG]\015\012k=\042 -5\042\015\012"sv, "k", -1, 4294967291u},
    {"integer", "[CFG]\015\012k=\042- 5\042\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=' 0x10'\015\012"sv, "k", -1, 16u},
    {"integer", "[CFG]\015\012k=\0420x 1\042\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=\042\0015\042\015\012"sv, "k", -1, 5u},
    {"integer", "[CFG]\015\012k=\0135\015\012"sv, "k", -1, 5u},
    {"integer", "[CFG]\015\012k=\2405\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=\015\012"sv, "k", -1, 4294967295u},
    {"integer", "[CFG]\015\012k=\042\042\015\012"sv, "k", -1, 4294967295u},
    {"integer", "[CFG]\015\012k='5\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=5'\015\012"sv, "k", -1, 5u},
    {"integer", "[CFG]\015\012k=\0425'\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=\0427\015\012"sv, "k", -1, 0u},
    {"integer", "[CFG]\015\012k=99999999999999999999999999999999999\015\012"sv, "k", -1, 2684354559u},
    {"integer", "[CFG]\015\012k=100000000000000000000000000007\015\012"sv, "k", -1, 268435456u},
    {"integer", "[CFG]\015\012k=0xFFFFFFFFFFFFFFFFFFFF\015\012"sv, "k", -1, 4294967295u},
    {"integer", "[CFG]\015\012k=0xffffffff1\015\012"sv, "k", -1, 4294967281u},
    {"integer", "[CFG]\015\012x=1\015\012"sv, "k", -1, 4294967295u},
    {"integer", "[CFG]\015\012x=1\015\012"sv, "k", 7, 7u},
    {"integer", "[CFG]\015\012k\015\012"sv, "k", 7, 7u},
    {"integer", "\357\273\277[CFG]\015\012k=8\015\012"sv, "k", -1, 8u},
    {"integer", "\377\376[\000C\000F\000G\000]\000\015\000\012\000k\000=\0009\000\015\000\012\000"sv, "k", -1, 9u},
};

// A closing quote takes a place in the copy: after the opening quote, "abcdef" has 7 characters
// left. Size 7 holds abcdef, whose last character is then dropped, giving abcde; size 8 holds the
// quote too, and dropping that gives abcdef. A section name runs to the last bracket, so [C]FG] is
// section C]FG. The first section and the first key of a name win. In the marked UTF-16 row, bytes
// AC 20 are U+20AC and come back as 0x80, while 2D 4E, U+4E2D, has no such byte and becomes '?'.
const StringCase STRING_CASES[] = {
    {"quotes", "[CFG]\015\012k=\042abc\042\015\012"sv, "CFG", "k", "", 260, 3, "abc"sv},
    {"quotes", "[CFG]\015\012k='abc'\015\012"sv, "CFG", "k", "", 260, 3, "abc"sv},
    {"quotes", "[CFG]\015\012k=\042abc'\015\012"sv, "CFG", "k", "", 260, 5, "\042abc'"sv},
    {"quotes", "[CFG]\015\012k=\042\015\012"sv, "CFG", "k", "", 260, 1, "\042"sv},
    {"quotes", "[CFG]\015\012k=\042\042\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"quotes", "[CFG]\015\012k=''\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"quotes", "[CFG]\015\012k=  \042a b\042  \015\012"sv, "CFG", "k", "", 260, 3, "a b"sv},
    {"quotes", "[CFG]\015\012k=a \042b\042\015\012"sv, "CFG", "k", "", 260, 5, "a \042b\042"sv},
    {"quotes", "[CFG]\015\012k=abc ;x\015\012"sv, "CFG", "k", "", 260, 6, "abc ;x"sv},
    {"quotes", "[CFG]\015\012k=\042a\042b\042\015\012"sv, "CFG", "k", "", 260, 3, "a\042b"sv},
    {"quotes", "[CFG]\015\012k=x\042\015\012"sv, "CFG", "k", "", 260, 2, "x\042"sv},
    {"quotes", "[CFG]\015\012k=\042\011\042\015\012"sv, "CFG", "k", "", 260, 1, "\011"sv},
    {"buffer size", "[CFG]\015\012k=abcdef\015\012"sv, "CFG", "k", "", 1, 0, ""sv},
    {"buffer size", "[CFG]\015\012k=abcdef\015\012"sv, "CFG", "k", "", 2, 1, "a"sv},
    {"buffer size", "[CFG]\015\012k=abcdef\015\012"sv, "CFG", "k", "", 3, 2, "ab"sv},
    {"buffer size", "[CFG]\015\012k=abcdef\015\012"sv, "CFG", "k", "", 4, 3, "abc"sv},
    {"buffer size", "[CFG]\015\012k=abcdef\015\012"sv, "CFG", "k", "", 5, 4, "abcd"sv},
    {"buffer size", "[CFG]\015\012k=abcdef\015\012"sv, "CFG", "k", "", 6, 5, "abcde"sv},
    {"buffer size", "[CFG]\015\012k=abcdef\015\012"sv, "CFG", "k", "", 7, 6, "abcdef"sv},
    {"buffer size", "[CFG]\015\012k=abcdef\015\012"sv, "CFG", "k", "", 8, 6, "abcdef"sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 1, 0, ""sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 2, 1, "a"sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 3, 2, "ab"sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 4, 3, "abc"sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 5, 4, "abcd"sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 6, 5, "abcde"sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 7, 5, "abcde"sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 8, 6, "abcdef"sv},
    {"buffer size", "[CFG]\015\012k=\042abcdef\042\015\012"sv, "CFG", "k", "", 9, 6, "abcdef"sv},
    {"buffer size", "[CFG]\015\012k=''\015\012"sv, "CFG", "k", "", 1, 0, ""sv},
    {"buffer size", "[CFG]\015\012k=''\015\012"sv, "CFG", "k", "", 2, 0, ""sv},
    {"buffer size", "[CFG]\015\012k=''\015\012"sv, "CFG", "k", "", 3, 0, ""sv},
    {"default", "[CFG]\015\012x=1\015\012"sv, "CFG", "k", "dflt", 260, 4, "dflt"sv},
    {"default", "[CFG]\015\012x=1\015\012"sv, "CFG", "k", "dflt  ", 260, 4, "dflt"sv},
    {"default", "[CFG]\015\012x=1\015\012"sv, "CFG", "k", "  dflt", 260, 6, "  dflt"sv},
    {"default", "[CFG]\015\012x=1\015\012"sv, "CFG", "k", "dflt", 3, 2, "df"sv},
    {"default", "[CFG]\015\012x=1\015\012"sv, "CFG", "k", "dflt \011", 260, 6, "dflt \011"sv},
    {"default", "[CFG]\015\012x=1\015\012"sv, "CFG", "k", "\042q\042", 260, 1, "q"sv},
    {"default", "[CFG]\015\012x=1\015\012"sv, "CFG", "k", "'dflt'", 5, 3, "dfl"sv},
    {"default", "[CFG]\015\012x=1\015\012"sv, "CFG", "k", nullptr, 260, 0, ""sv},
    {"default", "[CFG]\015\012k\015\012"sv, "CFG", "k", "D", 260, 1, "D"sv},
    {"sections", "[CFG]\015\012a=1\015\012[X]\015\012[CFG]\015\012k=2\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[CFG]\015\012a=1\015\012[cfg]\015\012k=2\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[CFG]\015\012k=1\015\012[CFG]\015\012k=2\015\012"sv, "CFG", "k", "", 260, 1, "1"sv},
    {"sections", "[CFG\015\012k=3\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[CFG]\015\012k=1\015\012[X\015\012k=4\015\012"sv, "CFG", "k", "", 260, 1, "1"sv},
    {"sections", "[X]\015\012[CFG\015\012k=5\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[ CFG ]\015\012k=6\015\012"sv, "CFG", "k", "", 260, 1, "6"sv},
    {"sections", "[CFG]junk\015\012k=7\015\012"sv, "CFG", "k", "", 260, 1, "7"sv},
    {"sections", "  [CFG]\015\012k=8\015\012"sv, "CFG", "k", "", 260, 1, "8"sv},
    {"sections", "[CFG]\015\012  k  =  9  \015\012"sv, "CFG", "k", "", 260, 1, "9"sv},
    {"sections", "[CFG]\015\012k=10\015\012k=11\015\012"sv, "CFG", "k", "", 260, 2, "10"sv},
    {"sections", "[CFG]\015\012;k=12\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[CFG]\015\012#k=13\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[CFG]\015\012k\015\012k=14\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[CFG]\015\012k=a=b\015\012"sv, "CFG", "k", "", 260, 3, "a=b"sv},
    {"sections", "[CFG]\015\012=15\015\012k=16\015\012"sv, "CFG", "k", "", 260, 2, "16"sv},
    {"sections", "[C]FG]\015\012k=17\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[[CFG]]\015\012k=18\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"sections", "[cFg]\015\012K=19\015\012"sv, "CFG", "k", "", 260, 2, "19"sv},
    {"sections", "k=20\015\012[CFG]\015\012k=21\015\012"sv, "", "k", "", 260, 2, "20"sv},
    {"sections", "k=20\015\012[CFG]\015\012k=21\015\012"sv, "CFG", "k", "", 260, 2, "21"sv},
    {"sections", "[]\015\012k=22\015\012"sv, "", "k", "", 260, 0, ""sv},
    {"sections", "k=23\015\012[]\015\012k=22\015\012"sv, "", "k", "", 260, 2, "23"sv},
    {"sections", "[CFG]\015\012=15\015\012"sv, "CFG", "", "", 260, 2, "15"sv},
    {"sections", "[C]FG]\015\012k=17\015\012"sv, "C", "k", "", 260, 0, ""sv},
    {"sections", "[C]FG]\015\012k=17\015\012"sv, "C]FG", "k", "", 260, 2, "17"sv},
    {"line ends", "[CFG]\015k=30\015x=1\015"sv, "CFG", "k", "", 260, 2, "30"sv},
    {"line ends", "[CFG]\015k=31"sv, "CFG", "k", "", 260, 2, "31"sv},
    {"line ends", "[CFG]\015k=32\015x=1\012"sv, "CFG", "k", "", 260, 2, "32"sv},
    {"line ends", "[CFG]\012k=33\012"sv, "CFG", "k", "", 260, 2, "33"sv},
    {"line ends", "[CFG]\015\015\012k=34\015\015\012"sv, "CFG", "k", "", 260, 2, "34"sv},
    {"line ends", "[CFG]\012\015k=37\012\015"sv, "CFG", "k", "", 260, 2, "37"sv},
    {"line ends", "\015\012\015\012[CFG]\015\012\015\012k=38\015\012"sv, "CFG", "k", "", 260, 2, "38"sv},
    {"line ends", "[CFG]\014k=39\013\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"line ends", "[CFG]\015\012k=40\032\015\012"sv, "CFG", "k", "", 260, 2, "40"sv},
    {"line ends", "[CFG]\015\012k=35\015j=36\015\012"sv, "CFG", "j", "", 260, 2, "36"sv},
    {"line ends", "[CFG]\015k=30\015x=1\015"sv, "CFG", "x", "", 260, 1, "1"sv},
    {"blanks", "[CFG]\015\012\013k\013=\0134\013\015\012"sv, "CFG", "k", "", 260, 1, "4"sv},
    {"blanks", "[CFG]\015\012\014k\014=\0144\014\015\012"sv, "CFG", "k", "", 260, 1, "4"sv},
    {"blanks", "[CFG]\015\012\034k\034=\0344\034\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"blanks", "[CFG]\015\012\032k\032=\0324\032\015\012"sv, "CFG", "k", "", 260, 1, "4"sv},
    {"blanks", "[CFG]\015\012\001k\001=\0014\001\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"blanks", "[CFG]\015\012\240k\240=\2404\240\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"blanks", "[CFG]\015\012\011k\011=\0114\011\015\012"sv, "CFG", "k", "", 260, 1, "4"sv},
    {"encodings", "[CFG]\015\012k=12\00034\015\012j=5\015\012"sv, "CFG", "k", "", 260, 2, "12"sv},
    {"encodings", "[CFG]\015\012k=12\00034\015\012j=5\015\012"sv, "CFG", "j", "", 260, 1, "5"sv},
    {"encodings", "[CFG]\015\012k\000z=1\015\012j=5\015\012"sv, "CFG", "k", "", 260, 1, "1"sv},
    {"encodings", "[CF\000G]\015\012k=6\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"encodings", "[CF\000G]\015\012k=6\015\012"sv, "CF", "k", "", 260, 1, "6"sv},
    {"encodings", "[CFG]\015\012\000\015\012k=7\015\012"sv, "CFG", "k", "", 260, 1, "7"sv},
    {"encodings", "\357\273\277[CFG]\015\012k=8\015\012"sv, "CFG", "k", "", 260, 1, "8"sv},
    {"encodings", "\357\273\277[CFG]\015\012k=\303\251\342\202\254\015\012"sv, "CFG", "k", "", 260, 2, "\351\200"sv},
    {"encodings", "[CFG]\015\012k=\303\251\351\200\201\377\015\012"sv, "CFG", "k", "", 260, 6, "\303\251\351\200\201\377"sv},
    {"encodings", "\377\376[\000C\000F\000G\000]\000\015\000\012\000k\000=\0009\000\015\000\012\000"sv, "CFG", "k", "", 260, 1, "9"sv},
    {"encodings", "\377\376[\000C\000F\000G\000]\000\015\000\012\000k\000=\000\351\000\254 -N\015\000\012\000"sv, "CFG", "k", "", 260, 3, "\351\200?"sv},
    {"encodings", "[\000C\000F\000G\000]\000\015\000\012\000k\000=\0009\000\015\000\012\000"sv, "CFG", "k", "", 260, 0, ""sv},
    {"encodings", "\376\377\000[\000C\000F\000G\000]\000\015\000\012\000k\000=\0009\000\015\000\012"sv, "CFG", "k", "", 260, 1, "9"sv},
    {"encodings", "\377\376[\000C\000F\000G\000]\000\015\000\012\000k\000=\0009\000\015\000\012\000A"sv, "CFG", "k", "", 260, 1, "9"sv},
    {"encodings", "\377\376[\000C\000F\000G\000]\000\015\000\012\000k\000=\0001\000\000\0002\000\015\000\012\000j\000=\0003\000\015\000\012\000"sv, "CFG", "k", "", 260, 1, "1"sv},
    {"encodings", "[CFG]\015\012\357\273\277k=8\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"encodings", "\357\273\277\357\273\277[CFG]\015\012k=8\015\012"sv, "CFG", "k", "", 260, 0, ""sv},
    {"encodings", "\357\273\277[CFG]\015\012k=\377A\015\012"sv, "CFG", "k", "", 260, 2, "?A"sv},
};

// Writes go to the first section of a name, where reads look: with two [CFG] sections, k=5 has to
// land in the first to be read back. Deleting that first section uncovers the second, so k then
// reads 2. A line break inside a value splits it, so a, CR LF, b=2 reads back as k=a and a
// separate key b. Outer blanks and quotes are gone on reading, so "  x  " is expected as x. The
// \351 rows need the write to convert the byte to the file's encoding and the read to convert it
// back.
const WriteCase WRITE_CASES[] = {
    {std::nullopt, "CFG", "k", "1", "[CF"sv, {{"k", "1"sv}}},
    {"[CFG]\015k=1\015j=2\015"sv, "CFG", "k", "5", "[CF"sv, {{"k", "5"sv}, {"j", "2"sv}}},
    {"[CFG]\015k=1\015j=2\015"sv, "CFG", "n", "5", "[CF"sv, {{"k", "1"sv}, {"j", "2"sv}, {"n", "5"sv}}},
    {"\357\273\277[CFG]\015\012k=1\015\012"sv, "CFG", "k", "\351", "\357\273\277"sv, {{"k", "\351"sv}}},
    {"\357\273\277[CFG]\015\012k=1\015\012"sv, "CFG", "n", "2", "\357\273\277"sv, {{"k", "1"sv}, {"n", "2"sv}}},
    {"\377\376[\000C\000F\000G\000]\000\015\000\012\000k\000=\0001\000\015\000\012\000z\000=\000\351\000\015\000\012\000"sv, "CFG", "k", "\351", "\377\376["sv, {{"k", "\351"sv}, {"z", "\351"sv}}},
    {"\377\376[\000C\000F\000G\000]\000\015\000\012\000k\000=\0001\000\015\000\012\000"sv, "CFG", "n", "3", "\377\376["sv, {{"k", "1"sv}, {"n", "3"sv}}},
    {"[CFG]\015\012a=1\015\012[X]\015\012x=1\015\012[CFG]\015\012k=1\015\012"sv, "CFG", "k", "5", "[CF"sv, {{"k", "5"sv}, {"a", "1"sv}}},
    {"[CFG]\015\012k=1\015\012[X]\015\012x=1\015\012[cfg]\015\012k=1\015\012"sv, "CFG", "k", "5", "[CF"sv, {{"k", "5"sv}}},
    {"[CFG]\015\012a=1\015\012[CFG\015\012k=1\015\012"sv, "CFG", "k", "5", "[CF"sv, {{"k", "5"sv}, {"a", "1"sv}}},
    {"[CFG\015\012k=1\015\012"sv, "CFG", "k", "5", "[CF"sv, {{"k", "5"sv}}},
    {"[CFG]\015\012k=1\015\012j=2\015\012"sv, "CFG", "k", nullptr, "[CF"sv, {{"k", "(none)"sv}, {"j", "2"sv}}},
    {"[CFG]\015\012j=2\015\012"sv, "CFG", "k", nullptr, "[CF"sv, {{"k", "(none)"sv}, {"j", "2"sv}}},
    {"[A]\015\012a=1\015\012[CFG]\015\012k=1\015\012j=2\015\012[B]\015\012b=1\015\012"sv, "CFG", nullptr, nullptr, "[A]"sv, {{"k", "(none)"sv}, {"j", "(none)"sv}}},
    {"[CFG]\015\012k=1\015\012[B]\015\012b=1\015\012[CFG]\015\012k=2\015\012"sv, "CFG", nullptr, nullptr, "[B]"sv, {{"k", "2"sv}}},
    {"[CFG]\015\012k=1\015\012"sv, "CFG", "k", "a\015\012b=2", "[CF"sv, {{"k", "a"sv}, {"b", "2"sv}}},
    {"[CFG]\015\012k=1\015\012"sv, "CFG", "k", "a\012b", "[CF"sv, {{"k", "a"sv}, {"b", "(none)"sv}}},
    {"[CFG]\015\012k=1\015\012"sv, "CFG", "k", "  x  ", "[CF"sv, {{"k", "x"sv}}},
    {"[CFG]\015\012k=1\015\012"sv, "CFG", "k", "\042x\042", "[CF"sv, {{"k", "x"sv}}},
    {"; hi\015\012[CFG]\015\012# c\015\012 k = 1 \015\012\015\012j=2\015\012"sv, "CFG", "k", "3", "; h"sv, {{"k", "3"sv}, {"j", "2"sv}}},
    {"[CFG]\015\012k=1"sv, "CFG", "n", "3", "[CF"sv, {{"k", "1"sv}, {"n", "3"sv}}},
    {"[CFG]\015\012k\015\012"sv, "CFG", "k", "4", "[CF"sv, {{"k", "4"sv}}},
    {"[CFG]\015\012k=1\000z\015\012j=2\015\012"sv, "CFG", "j", "3", "[CF"sv, {{"k", "1"sv}, {"j", "3"sv}}},
    {"[CFG]\015\012k=1\015\012"sv, "CFG", "k", "", "[CF"sv, {{"k", ""sv}}},
};

class ProfileAnswers : public ::testing::Test {
 protected:
  // The working directory has to be this one while a test runs, because INI is relative: otherwise
  // the helpers would write one file and the API would read another.
  TempDir dir{testing::WorkingDirectory::kInside};
  // The host's spelling of the file that INI names. The file helpers take this one, the profile
  // functions take INI.
  std::string Path() const { return dir.File("answers.ini"); }
};

// Turns bytes into text that can be shown and compared: printable ASCII stays, the rest becomes
// \xNN, so a CR LF pair reads \x0D\x0A. Both sides of a comparison go through it, so that a
// mismatch shows the differing bytes.
std::string Printable(std::string_view bytes) {
  std::string out;
  // Needs to be unsigned: as a signed char, 0xE9 would be -23 and %02X would print it widened to
  // FFFFFFE9.
  for (unsigned char c : bytes) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      // Backslash, x, two digits and the terminator make exactly 5 bytes.
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

// Each row overwrites the file at the same path just before its read, so the read has to see the
// new content and not that of the row before.
TEST_F(ProfileAnswers, IntegerReads) {
  for (const IntCase& c : INT_CASES) {
    WriteBytes(Path(), std::string(c.file));
    EXPECT_EQ(GetPrivateProfileIntA("CFG", c.key, c.fallback, INI), c.expected)
        << c.group << ": " << Printable(c.file);
  }
}

TEST_F(ProfileAnswers, StringReads) {
  for (const StringCase& c : STRING_CASES) {
    WriteBytes(Path(), std::string(c.file));
    // One byte more than the API is told about, all '#', so a write at index size is seen. With
    // size 4 and the text abc, the terminator is at 3 and the spare byte at 4.
    std::string buffer(c.size + 1, '#');
    const DWORD count = GetPrivateProfileStringA(c.section, c.key, c.fallback, buffer.data(), c.size, INI);
    const std::string trace = std::string(c.group) + ": " + Printable(c.file) + " [" + c.section + "]" +
                              c.key + " size " + std::to_string(c.size);
    EXPECT_EQ(count, c.expectedCount) << trace;
    // Takes exactly count bytes rather than stopping at a zero, so a stray zero inside the text
    // would show as \x00.
    EXPECT_EQ(Printable(std::string_view(buffer.data(), count)), Printable(c.expectedText)) << trace;
    // The count leaves out the terminator, so that must sit at index count, even at size 1, where
    // it is the only byte expected.
    EXPECT_EQ(buffer[count], '\0') << trace;
    // Nothing beyond the terminator is touched.
    if (count + 1 < buffer.size()) {
      // A correct count is at most size - 1, so this index exists for correct rows; the condition
      // skips the check when the count is too large for it.
      EXPECT_EQ(buffer[count + 1], '#') << trace;
    }
  }
}

// For each row: set up the file, write once, then read through the API. The full content is not
// compared, so the rows leave the layout open and fix only the first bytes and what reads see.
TEST_F(ProfileAnswers, WritesReadBackAsTheReferenceReadsItsOwn) {
  for (const WriteCase& c : WRITE_CASES) {
    // Needed for the row without a file, which expects the write to create it. Removing a file
    // that is not there is no error.
    std::filesystem::remove(Path());
    if (c.file) WriteBytes(Path(), std::string(*c.file));
    // Key and value may be null, and a std::string must not be built from a null pointer, so each
    // gets a placeholder.
    const std::string trace = (c.file ? Printable(*c.file) : "(no file)") + " <- " +
                              (c.key ? c.key : "(no key)") + "=" + (c.value ? Printable(c.value) : "(none)");
    // Ends the whole test on a failed write, since reading back would then say nothing about the
    // write.
    ASSERT_TRUE(WritePrivateProfileStringA(c.section, c.key, c.value, INI)) << trace;
    const std::string written = ReadBytes(Path());
    // A file shorter than the prefix yields a shorter substring and a plain mismatch. For marked
    // files the prefix shows that the mark survived the write.
    EXPECT_EQ(Printable(written.substr(0, c.expectedStart.size())), Printable(c.expectedStart)) << trace;
    for (const auto& [key, expected] : c.reads) {
      char buffer[260];
      // The default (none) separates a key that is gone from one that is empty: after an empty
      // value is stored, the count is 0.
      const DWORD count = GetPrivateProfileStringA("CFG", key, "(none)", buffer, sizeof buffer, INI);
      EXPECT_EQ(Printable(std::string_view(buffer, count)), Printable(expected))
          << trace << ": " << key << " in " << Printable(written);
    }
  }
}

// A UTF-16 file is written back in UTF-16, its other lines unchanged.
TEST_F(ProfileAnswers, AUtf16FileStaysUtf16) {
  // The first unit is the byte order mark. U+4E2D becomes '?' in the string reads above, so
  // passing this line through the single-byte code page on a write would lose it.
  const std::u16string text = u"\uFEFF[CFG]\r\nmanu=\u00e9\u4e2d\r\nmac=1\r\n";
  std::string bytes;
  for (char16_t unit : text) {
    // Low byte first, whatever the host's order: the mark U+FEFF becomes FF FE.
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  WriteBytes(Path(), bytes);
  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "mac", "2", INI));
  // The file ends in the three units 1, CR, LF, which are 6 bytes, and just these are swapped for
  // 2, CR, LF. The length 6 is spelled out because the literal would otherwise end at the zero
  // after the 2.
  const std::string expected = bytes.substr(0, bytes.size() - 6) + std::string("2\0\r\0\n\0", 6);
  EXPECT_EQ(Printable(ReadBytes(Path())), Printable(expected));
}

}  // namespace
}  // namespace kd5510
