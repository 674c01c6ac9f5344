// The profile-file format as text in, text out: finding a value and setting
// one while every other line stays as it was.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kd5510::win32 {

// The trimmed value of the first `key` in the first section named `section`
// (both compared without case and without surrounding blanks).
std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key);

// `content` with section/key set to `value`. An existing entry keeps its
// text up to the value; a new key goes after the section's last entry; a
// new section goes at the end. New lines end like the file's first line
// (CR LF for a file without one).
std::string SetProfileValue(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view value);

// The leading decimal number of `text` (optional sign, then digits) if
// there is one and it fits an int.
std::optional<int> ParseLeadingDecimal(std::string_view text);

// Blanks (spaces and tabs) removed from both ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace kd5510::win32
