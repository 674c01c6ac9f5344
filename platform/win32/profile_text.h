// The profile-file format as text in, text out: finding a value, setting or
// deleting one while every other line stays as it was. The text is the
// file's content after decoding (UTF-8; see profile_encoding.h).
//
// The reading rules are the platform's: a CR, an LF or a CR LF ends a line;
// blanks (space, tab, VT, FF and the end-of-file mark 0x1A) around a line, a
// name and a value are not part of them; a line whose first character is '['
// and that holds a ']' opens the section named up to its last ']' (a line
// without ']' is an ordinary line); lines before the first header belong to the
// section named ""; a NUL ends the name or value it stands in. Only the
// first section of a name and the first key of a name in it are seen, both
// compared without case. A line without '=' is a key without a value.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kd5510::win32 {

// The value of the first `key` in the first section named `section`, or
// nothing when that key is missing or has no '='.
std::optional<std::string> FindProfileValue(std::string_view content, std::string_view section,
                                            std::string_view key);

// `content` with section/key set to `value`, written as it is (a line break
// in it included). An existing entry keeps its text up to the value; a new
// key goes after the section's last entry; a new section goes at the end.
// New lines end like the file's first line (CR LF for a file without one).
std::string SetProfileValue(std::string_view content, std::string_view section,
                            std::string_view key, std::string_view value);

// `content` without the line of the key that a read would find.
std::string DeleteProfileKey(std::string_view content, std::string_view section,
                             std::string_view key);

// `content` without the first section named `section`: its header and every
// line up to the next header.
std::string DeleteProfileSection(std::string_view content, std::string_view section);

// Blanks as above removed from both ends.
std::string_view TrimBlanks(std::string_view text);

}  // namespace kd5510::win32
