#include "tool/shell/ini_file.h"

#include <cstdio>

#include "platform/win32/win32.h"
#include "tool/shell/shell_texts.h"

namespace kd5510 {

namespace {

constexpr DWORD DIRECTORY_BUFFER_SIZE = MAX_PATH;
constexpr DWORD VALUE_BUFFER_SIZE = 260;
constexpr size_t INT_TEXT_SIZE = 16;

}  // namespace

CIniFile::CIniFile(const char* fileName) {
  char directory[DIRECTORY_BUFFER_SIZE];
  DWORD length = GetCurrentDirectoryA(DIRECTORY_BUFFER_SIZE, directory);
  if (length == 0 || length >= DIRECTORY_BUFFER_SIZE) {
    // The directory does not fit the buffer: the name alone names the same
    // file, since it is resolved against the same working directory.
    path = fileName;
    return;
  }
  path = std::string(directory, length) + "\\" + fileName;
}

CIniFile::~CIniFile() = default;

std::string CIniFile::GetString(const char* section, const char* key) const {
  char value[VALUE_BUFFER_SIZE];
  DWORD length =
      GetPrivateProfileStringA(section, key, "", value, VALUE_BUFFER_SIZE, path.c_str());
  return std::string(value, length);
}

int CIniFile::WriteString(const char* section, const char* key, const std::string& value) const {
  // The platform writes a line break as it is, and the file would then hold
  // a cut value and lines of the text's making: such a value is not saved.
  if (value.find_first_of("\r\n") != std::string::npos) return 0;
  return WritePrivateProfileStringA(section, key, value.c_str(), path.c_str()) ? 1 : 0;
}

int CIniFile::WriteInt(const char* section, const char* key, int value) const {
  char text[INT_TEXT_SIZE];
  std::snprintf(text, sizeof text, SETTINGS_INT_FORMAT, value);
  return WriteString(section, key, text);
}

}  // namespace kd5510
