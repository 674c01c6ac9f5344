// Walks the words of a command line for the option readers of both
// programs: a long option written "--name=value" comes apart at its first
// '='; any other word comes whole. Which names exist, which take values,
// and what counts as an option are the reader's own rules.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace kd5510 {

struct OptionWord {
  std::string word;   // as given
  std::string name;   // "--name" of "--name=value", else the word
  std::string value;  // after the '=', when there was one
  bool hasValue = false;
};

class OptionWords {
 public:
  explicit OptionWords(std::vector<std::string> words) : words_(std::move(words)) {}

  bool Done() const { return at_ >= words_.size(); }

  // The next word; call only when not Done().
  OptionWord Next();

  // The word after an option as its value; false when none is left.
  bool TakeValue(std::string* value);

 private:
  std::vector<std::string> words_;
  size_t at_ = 0;
};

}  // namespace kd5510
