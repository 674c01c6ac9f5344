/*
 * Checks the reader that walks a list of words front to back. Next splits a word into name and
 * value, TakeValue consumes the following word as the value of the option just read, and Done
 * tells when no word is left. Both reading calls advance the same position, so their order
 * matters.
 */
#include "common/option_words.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kd5510 {
namespace {

TEST(OptionWords, SplitsOnlyLongOptionsAtTheirFirstEquals) {
  struct Case {
    const char* word;
    const char* name;
    const char* value;
    // Tells "--dir=", an empty value given, from "--dir", no value given; value is empty for both.
    bool hasValue;
  };
  const Case cases[] = {
      {"--dir=/a=b", "--dir", "/a=b", true},
      {"--dir=", "--dir", "", true},
      {"--dir", "--dir", "", false},
      {"-d=x", "-d=x", "", false},     // short options never carry a value
      {"a=b", "a=b", "", false},       // nor do arguments
      {"--", "--", "", false},
      {"-", "-", "", false},
  };
  for (const Case& c : cases) {
    OptionWords words({c.word});
    ASSERT_FALSE(words.Done());
    const OptionWord next = words.Next();
    // The word is kept whole beside its parts: "--dir=/a=b" stays available after the split.
    EXPECT_EQ(next.word, c.word);
    EXPECT_EQ(next.name, c.name) << c.word;
    EXPECT_EQ(next.value, c.value) << c.word;
    EXPECT_EQ(next.hasValue, c.hasValue) << c.word;
    EXPECT_TRUE(words.Done()) << c.word;
  }
}

TEST(OptionWords, TakesTheFollowingWordAsAValueUntilNoneIsLeft) {
  OptionWords words({"--state", "--not-an-option", "--dir"});
  EXPECT_EQ(words.Next().name, "--state");
  std::string value = "untouched";
  // The word is taken as it stands, even though it begins with two dashes and Next would have read
  // it as an option.
  ASSERT_TRUE(words.TakeValue(&value));
  EXPECT_EQ(value, "--not-an-option");
  EXPECT_EQ(words.Next().name, "--dir");
  value = "untouched";
  // "--dir" was the last word, so there is nothing to take and the output must stay as it was.
  EXPECT_FALSE(words.TakeValue(&value));
  EXPECT_EQ(value, "untouched");
  EXPECT_TRUE(words.Done());
}

}  // namespace
}  // namespace kd5510
