#include <atomic>
#include <cerrno>
#include <mutex>
#include <filesystem>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/path_names.h"
#include "platform/win32/profile_encoding.h"
#include "platform/win32/profile_integer.h"
#include "platform/win32/profile_text.h"
#include "platform/win32/win32_errors.h"
#include "platform/win32/win32_profile.h"

using kd5510::win32::AnsiToUtf8;
using kd5510::win32::DecodeProfile;
using kd5510::win32::DeleteProfileKey;
using kd5510::win32::DeleteProfileSection;
using kd5510::win32::EncodeProfile;
using kd5510::win32::FindProfileValue;
using kd5510::win32::ProfileContent;
using kd5510::win32::SetProfileValue;
using kd5510::win32::Utf8ToAnsi;

namespace {

constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask
constexpr size_t READ_CHUNK = 4096;

// Read-modify-write of a profile file is one step for this process, so two
// threads saving at once cannot drop each other's key.
std::mutex& ProfileWriteLock() {
  static std::mutex lock;
  return lock;
}

DWORD ResolveProfilePath(LPCSTR fileName, std::string& path) {
  if (fileName == nullptr) return ERROR_INVALID_PARAMETER;
  kd5510::win32::ResolvedName resolved;
  DWORD error = kd5510::win32::ResolveWin32Name(fileName, resolved);
  if (error != ERROR_SUCCESS) return error;
  if (resolved.isDevice) return ERROR_INVALID_NAME;
  path = std::move(resolved.path);
  return ERROR_SUCCESS;
}

// The file a symbolic link leads to: a write replaces that file, in its own
// directory, and leaves the link a link (a link to nowhere stays as it is,
// and the write fails as writing through it would).
std::string FollowLinks(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, error))) return path;
  std::filesystem::path target = std::filesystem::canonical(path, error);
  return error ? path : target.string();
}

// Reads the whole file; `mode` gets its permission bits.
DWORD ReadWholeFile(const std::string& path, std::string& content, mode_t& mode) {
  // Not blocking in open: a FIFO is refused below instead of waited on.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return ErrnoToWin32Error(errno);
  struct stat status {};
  if (fstat(fd, &status) != 0) {
    DWORD error = ErrnoToWin32Error(errno);
    close(fd);
    return error;
  }
  if (!S_ISREG(status.st_mode)) {
    close(fd);
    return S_ISDIR(status.st_mode) ? ERROR_ACCESS_DENIED : ERROR_BAD_FILE_TYPE;
  }
  mode = status.st_mode & 07777;
  content.clear();
  char chunk[READ_CHUNK];
  for (;;) {
    ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      DWORD error = ErrnoToWin32Error(errno);
      close(fd);
      return error;
    }
    if (got == 0) break;
    content.append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return ERROR_SUCCESS;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

DWORD WriteAll(int fd, const std::string& content) {
  size_t done = 0;
  while (done < content.size()) {
    ssize_t put = write(fd, content.data() + done, content.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return put < 0 ? ErrnoToWin32Error(errno) : ERROR_DISK_FULL;
    done += static_cast<size_t>(put);
  }
  return ERROR_SUCCESS;
}

// Writes a temporary file beside `path` and renames it over `path`, so the
// file is always either the old one or the new one, never a part.
DWORD ReplaceFile(const std::string& path, const std::string& content,
                  std::optional<mode_t> keepMode) {
  static std::atomic<unsigned> sequence{0};
  std::string temporary = path + ".tmp." + std::to_string(getpid()) + "." +
                          std::to_string(sequence.fetch_add(1));
  int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, NEW_FILE_MODE);
  if (fd < 0) return ErrnoToWin32Error(errno);
  DWORD error = ERROR_SUCCESS;
  if (keepMode && fchmod(fd, *keepMode) != 0) error = ErrnoToWin32Error(errno);
  if (error == ERROR_SUCCESS) error = WriteAll(fd, content);
  if (error == ERROR_SUCCESS && fsync(fd) != 0) error = ErrnoToWin32Error(errno);
  if (close(fd) != 0 && error == ERROR_SUCCESS) error = ErrnoToWin32Error(errno);
  if (error == ERROR_SUCCESS && rename(temporary.c_str(), path.c_str()) != 0) {
    error = ErrnoToWin32Error(errno);
  }
  if (error != ERROR_SUCCESS) {
    unlink(temporary.c_str());
    return error;
  }
  // Make the rename itself durable; the file is complete either way.
  int directory = open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    fsync(directory);
    close(directory);
  }
  return ERROR_SUCCESS;
}

bool HasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// A section or key name the file could not hold as one name is refused
// rather than written as something no read would find.
bool IsWritableName(std::string_view section, const char* key) {
  if (kd5510::win32::TrimBlanks(section).empty() || HasLineBreak(section)) return false;
  if (section.find(']') != std::string_view::npos) return false;
  if (key == nullptr) return true;
  std::string_view name(key);
  if (kd5510::win32::TrimBlanks(name).empty() || HasLineBreak(name)) return false;
  if (name.find('=') != std::string_view::npos) return false;
  // A key that starts with '[' would read as a section header.
  return kd5510::win32::TrimBlanks(name).front() != '[';
}

// The decoded text of the file, or nothing with the last error set.
std::optional<ProfileContent> Load(LPCSTR fileName) {
  std::string path;
  DWORD error = ResolveProfilePath(fileName, path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return std::nullopt;
  }
  std::string bytes;
  mode_t mode = 0;
  error = ReadWholeFile(path, bytes, mode);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return std::nullopt;
  }
  return DecodeProfile(bytes);
}

// Copies `text` into the caller's buffer as the platform does. One pair of
// matching quotes around it is dropped; the copy is cut to nSize - 1
// characters first and the closing quote dropped after, so a buffer just one
// short of the quoted text loses the last character as well.
DWORD CopyOut(std::string_view text, LPSTR buffer, DWORD nSize) {
  bool quoted = false;
  if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
      text.back() == text.front()) {
    quoted = true;
    text.remove_prefix(1);
  }
  size_t copied = std::min<size_t>(text.size(), nSize - 1);
  if (quoted && nSize >= text.size() && copied > 0) --copied;
  text.copy(buffer, copied);
  buffer[copied] = '\0';
  return static_cast<DWORD>(copied);
}

}  // namespace

DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName) {
  if (lpReturnedString == nullptr || nSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  lpReturnedString[0] = '\0';
  if (lpAppName == nullptr || lpKeyName == nullptr) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return 0;
  }
  std::optional<std::string> value;
  if (std::optional<ProfileContent> content = Load(lpFileName)) {
    value = FindProfileValue(content->text, AnsiToUtf8(lpAppName), AnsiToUtf8(lpKeyName));
  }
  if (value) {
    SetLastError(ERROR_SUCCESS);
    return CopyOut(Utf8ToAnsi(*value), lpReturnedString, nSize);
  }
  // The default loses its trailing spaces (not tabs) and then reads as a value.
  std::string_view fallback = lpDefault != nullptr ? lpDefault : "";
  const size_t last = fallback.find_last_not_of(' ');
  fallback = fallback.substr(0, last == std::string_view::npos ? 0 : last + 1);
  SetLastError(ERROR_FILE_NOT_FOUND);
  return CopyOut(fallback, lpReturnedString, nSize);
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  if (lpAppName == nullptr || lpKeyName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(nDefault);
  }
  // The number is read from the value as a 30-character buffer takes it.
  constexpr DWORD NUMBER_BUFFER = 30;
  char text[NUMBER_BUFFER];
  if (GetPrivateProfileStringA(lpAppName, lpKeyName, "", text, NUMBER_BUFFER, lpFileName) == 0) {
    return static_cast<UINT>(nDefault);
  }
  return kd5510::win32::ProfileInteger(text);
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName) {
  if (lpAppName == nullptr) {
    // All three missing only asks to flush a cache this layer does not keep.
    if (lpKeyName == nullptr && lpString == nullptr) return TRUE;
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!IsWritableName(lpAppName, lpKeyName)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path;
  DWORD error = ResolveProfilePath(lpFileName, path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }

  path = FollowLinks(path);
  std::lock_guard<std::mutex> guard(ProfileWriteLock());
  std::string bytes;
  mode_t mode = 0;
  std::optional<mode_t> keepMode;
  error = ReadWholeFile(path, bytes, mode);
  if (error == ERROR_SUCCESS) {
    // A read-only file stays as it is, for root too, as the read-only
    // attribute keeps it.
    if ((mode & 0222) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    keepMode = mode;
  } else if (error == ERROR_FILE_NOT_FOUND) {
    // Deleting from a missing file has nothing to do and makes no file.
    if (lpKeyName == nullptr || lpString == nullptr) return TRUE;
    bytes.clear();
  } else {
    SetLastError(error);  // a file we cannot read is not overwritten
    return FALSE;
  }
  ProfileContent content = DecodeProfile(bytes);
  const std::string section = AnsiToUtf8(lpAppName);
  if (lpKeyName == nullptr) {
    content.text = DeleteProfileSection(content.text, section);
  } else if (lpString == nullptr) {
    content.text = DeleteProfileKey(content.text, section, AnsiToUtf8(lpKeyName));
  } else {
    content.text = SetProfileValue(content.text, section, AnsiToUtf8(lpKeyName), AnsiToUtf8(lpString));
  }
  const std::string updated = EncodeProfile(content);
  if (keepMode && updated == bytes) return TRUE;
  error = ReplaceFile(path, updated, keepMode);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
