// How a profile file's bytes become text and back. A file starting with a
// UTF-8 byte order mark is UTF-8, one with a UTF-16 mark is UTF-16 in that
// byte order, any other is in the ANSI code page; a write keeps the file's
// encoding and its mark. The ANSI code page is Windows-1252: the tool's
// texts are 8-bit, and each of the 256 bytes comes back as itself.
//
// Text is held as UTF-8 inside, so the line rules work on bytes.
#pragma once

#include <string>
#include <string_view>

namespace kd5510::win32 {

enum class ProfileEncoding { Ansi, Utf8, Utf16Le, Utf16Be };

struct ProfileContent {
  ProfileEncoding encoding = ProfileEncoding::Ansi;
  std::string text;  // UTF-8, without the byte order mark
};

ProfileContent DecodeProfile(std::string_view bytes);
std::string EncodeProfile(const ProfileContent& content);

// ANSI text as UTF-8 and back; a character the code page lacks becomes '?'.
std::string AnsiToUtf8(std::string_view ansi);
std::string Utf8ToAnsi(std::string_view utf8);

}  // namespace kd5510::win32
