#include "platform/win32/profile_text.h"

#include <gtest/gtest.h>

#include <climits>

namespace kd5510::win32 {
namespace {

// A file as people edit it: comments, blanks, odd spacing and case, other
// sections before and after, a key that only looks like ours.
constexpr char HAND_EDITED[] =
    "; bench 3 settings\r\n"
    "stray=before any section\r\n"
    "[Other]\r\n"
    "mac=FFFFFFFFFFFF\r\n"
    "\r\n"
    "[ cfg ]\r\n"
    "  MAC =  001122334455  \r\n"
    ";led=9999\r\n"
    "manu\t=\tAcme Corp\t\r\n"
    "empty=\r\n"
    "noequals line\r\n"
    "\r\n"
    "[Tail]\r\n"
    "vid=0001\r\n";

TEST(ProfileText, FindsValuesWithoutCaseAndTrimmed) {
  struct Case {
    const char* section;
    const char* key;
    std::optional<std::string> value;
  } cases[] = {
      {"CFG", "mac", "001122334455"},     // section and key differ in case and blanks
      {"cfg", "Manu", "Acme Corp"},       // tabs trimmed, inner blank kept
      {"CFG", "empty", ""},               // present but empty
      {"CFG", "led", std::nullopt},       // only a commented-out line
      {"CFG", "vid", std::nullopt},       // lives in another section
      {"Other", "MAC", "FFFFFFFFFFFF"},
      {"CFG", "stray", std::nullopt},     // lines before any section belong to ""
      {"", "stray", "before any section"},
      {"Missing", "mac", std::nullopt},
      {"CFG", "noequals line", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FindProfileValue(HAND_EDITED, c.section, c.key), c.value)
        << c.section << "/" << c.key;
  }
}

TEST(ProfileText, ReplacingAValueKeepsEveryOtherByte) {
  std::string updated = SetProfileValue(HAND_EDITED, "CFG", "mac", "AABBCCDDEEFF");
  std::string expected = HAND_EDITED;
  expected.replace(expected.find("001122334455  "), 14, "AABBCCDDEEFF");
  EXPECT_EQ(updated, expected);

  // An empty value leaves the key with nothing after it.
  updated = SetProfileValue(HAND_EDITED, "cfg", "MANU", "");
  expected = HAND_EDITED;
  expected.replace(expected.find("Acme Corp\t"), 10, "");
  EXPECT_EQ(updated, expected);
}

// A value with blanks in front replaces the blanks after '=' as well, so
// saving it again changes nothing (kept, they would grow by one each time).
TEST(ProfileText, AValueWithLeadingBlanksSavedTwiceGivesTheSameFile) {
  const std::string once = SetProfileValue(HAND_EDITED, "CFG", "manu", " Acme");
  std::string expected = HAND_EDITED;
  expected.replace(expected.find("\tAcme Corp\t"), 11, " Acme");
  EXPECT_EQ(once, expected);
  EXPECT_EQ(SetProfileValue(once, "CFG", "manu", " Acme"), once);
  EXPECT_EQ(FindProfileValue(once, "CFG", "manu"), "Acme");
}

// Every line of a section that is not blank counts as an entry, comments and
// lines without '=' too.
TEST(ProfileText, NewKeyGoesAfterTheSectionsLastEntry) {
  std::string updated = SetProfileValue(HAND_EDITED, "CFG", "pid", "abcd");
  std::string expected = HAND_EDITED;
  expected.insert(expected.find("\r\n[Tail]"), "pid=abcd\r\n");
  EXPECT_EQ(updated, expected);
  EXPECT_EQ(FindProfileValue(updated, "CFG", "pid"), "abcd");
  EXPECT_EQ(FindProfileValue(updated, "Tail", "pid"), std::nullopt);
}

TEST(ProfileText, NewSectionGoesAtTheEnd) {
  struct Case {
    const char* content;
    const char* expected;
  } cases[] = {
      {"", "[CFG]\r\nmac=1\r\n"},
      {"[A]\nx=1\n", "[A]\nx=1\n[CFG]\nmac=1\n"},      // the file's own line end
      {"[A]\r\nx=1", "[A]\r\nx=1\r\n[CFG]\r\nmac=1\r\n"},  // last line had no end
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SetProfileValue(c.content, "CFG", "mac", "1"), c.expected) << c.content;
  }
}

TEST(ProfileText, KeyIntoAnEmptySectionAtTheEndOfAFileWithoutFinalLineEnd) {
  EXPECT_EQ(SetProfileValue("[CFG]", "CFG", "mac", "1"), "[CFG]\r\nmac=1\r\n");
  EXPECT_EQ(SetProfileValue("[CFG]\nled=2", "cfg", "mac", "1"), "[CFG]\nled=2\nmac=1\n");
}

// A lone CR ends a line as LF does, so a CR-only file is edited line by
// line and grows CR-ended lines.
TEST(ProfileText, ACarriageReturnOnlyFileIsEditedLineByLine) {
  const std::string content = "[CFG]\rmac=1\rled=2\r[X]\rmac=9\r";
  EXPECT_EQ(SetProfileValue(content, "CFG", "mac", "5"), "[CFG]\rmac=5\rled=2\r[X]\rmac=9\r");
  EXPECT_EQ(SetProfileValue(content, "CFG", "vid", "0001"),
            "[CFG]\rmac=1\rled=2\rvid=0001\r[X]\rmac=9\r");
  EXPECT_EQ(DeleteProfileKey(content, "CFG", "mac"), "[CFG]\rled=2\r[X]\rmac=9\r");
}

// Reads see only the first section of a name, so writes go there too; a
// line that opens with '[' but never closes it is no header.
TEST(ProfileText, WritesGoWhereReadsLook) {
  struct Case {
    const char* content;
    const char* expected;
  } cases[] = {
      {"[CFG]\na=1\n[X]\n[cfg]\nmac=2\n", "[CFG]\na=1\nmac=5\n[X]\n[cfg]\nmac=2\n"},
      {"[CFG]\n[CFG\nmac=2\n", "[CFG]\n[CFG\nmac=5\n"},
      {"[CFG\nmac=2\n", "[CFG\nmac=2\n[CFG]\nmac=5\n"},
      {"mac\n[CFG]\nmac\n", "mac\n[CFG]\nmac=5\n"},  // a key without '=' gets its value
  };
  for (const Case& c : cases) {
    const std::string updated = SetProfileValue(c.content, "CFG", "mac", "5");
    EXPECT_EQ(updated, c.expected) << c.content;
    EXPECT_EQ(FindProfileValue(updated, "CFG", "mac"), "5") << c.content;
  }
}

TEST(ProfileText, DeletingASectionTakesItsLinesUpToTheNextHeader) {
  EXPECT_EQ(DeleteProfileSection("; top\n[CFG]\nmac=1\n; note\n[X]\nx=1\n[CFG]\nmac=2\n", "cfg"),
            "; top\n[X]\nx=1\n[CFG]\nmac=2\n");
  EXPECT_EQ(DeleteProfileSection("[X]\nx=1\n", "CFG"), "[X]\nx=1\n");
}

}  // namespace
}  // namespace kd5510::win32
