/*
 * Hands out words in order through one cursor that Next and TakeValue both advance, so a word
 * taken as a value is not seen again as an option.
 */
#include "common/option_words.h"

namespace kd5510 {

OptionWord OptionWords::Next() {
  OptionWord next;
  next.word = words_[at_++];
  const size_t equals = next.word.find('=');
  // "--name=" gives an empty value with hasValue true, which tells it apart from a plain "--name".
  if (next.word.rfind("--", 0) == 0 && equals != std::string::npos) {
    next.name = next.word.substr(0, equals);
    next.value = next.word.substr(equals + 1);
    next.hasValue = true;
  } else {
    next.name = next.word;
  }
  return next;
}

bool OptionWords::TakeValue(std::string* value) {
  if (Done()) return false;
  *value = words_[at_++];
  return true;
}

}  // namespace kd5510
