// One profile file, named relative to the working directory of the moment
// the object is made.
#pragma once

#include <string>

namespace kd5510 {

class CIniFile {
 public:
  // The path is the working directory, "\", then `fileName`.
  explicit CIniFile(const char* fileName);
  virtual ~CIniFile();

  // The value, or empty when the file, section or key is missing; a value
  // longer than 259 characters comes back cut to 259.
  std::string GetString(const char* section, const char* key) const;
  // Each returns a success flag (nonzero when the file now holds the value).
  int WriteString(const char* section, const char* key, const std::string& value) const;
  int WriteInt(const char* section, const char* key, int value) const;

  // For the integer reads, which go to the profile call directly.
  const std::string& GetPath() const { return path; }

 private:
  std::string path;
};

}  // namespace kd5510
