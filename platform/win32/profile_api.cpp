#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/path_names.h"
#include "platform/win32/profile_text.h"
#include "platform/win32/win32_errors.h"
#include "platform/win32/win32_profile.h"

using kd5510::win32::FindProfileValue;
using kd5510::win32::SetProfileValue;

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

bool IsWritableEntry(std::string_view section, std::string_view key, std::string_view value) {
  if (kd5510::win32::TrimBlanks(section).empty() || kd5510::win32::TrimBlanks(key).empty()) {
    return false;
  }
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value)) return false;
  if (section.find(']') != std::string_view::npos) return false;
  if (key.find('=') != std::string_view::npos) return false;
  // A key that reads as a section header or starts with '[' would open one.
  return kd5510::win32::TrimBlanks(key).front() != '[';
}

// The value of section/key in the file, or nothing with the last error set.
std::optional<std::string> LookUp(LPCSTR section, LPCSTR key, LPCSTR fileName) {
  std::string path;
  DWORD error = ResolveProfilePath(fileName, path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return std::nullopt;
  }
  std::string content;
  mode_t mode = 0;
  error = ReadWholeFile(path, content, mode);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return std::nullopt;
  }
  std::optional<std::string> value = FindProfileValue(content, section, key);
  SetLastError(value ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  return value;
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
  std::optional<std::string> value = LookUp(lpAppName, lpKeyName, lpFileName);
  DWORD lookupError = GetLastError();
  std::string text;
  if (value) {
    // One pair of matching quotes around a value is not part of it.
    if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') &&
        value->back() == value->front()) {
      *value = value->substr(1, value->size() - 2);
    }
    text = std::move(*value);
  } else if (lpDefault != nullptr) {
    std::string_view fallback(lpDefault);
    size_t last = fallback.find_last_not_of(" \t");
    text.assign(fallback.substr(0, last == std::string_view::npos ? 0 : last + 1));
  }
  DWORD copied = static_cast<DWORD>(std::min<size_t>(text.size(), nSize - 1));
  text.copy(lpReturnedString, copied);
  lpReturnedString[copied] = '\0';
  SetLastError(copied < text.size() ? ERROR_MORE_DATA : lookupError);
  return copied;
}

UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName) {
  if (lpAppName == nullptr || lpKeyName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(nDefault);
  }
  std::optional<std::string> value = LookUp(lpAppName, lpKeyName, lpFileName);
  if (!value) return static_cast<UINT>(nDefault);
  std::optional<int> number = kd5510::win32::ParseLeadingDecimal(*value);
  return static_cast<UINT>(number ? *number : nDefault);
}

BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName) {
  if (lpAppName == nullptr || lpKeyName == nullptr || lpString == nullptr ||
      !IsWritableEntry(lpAppName, lpKeyName, lpString)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string path;
  DWORD error = ResolveProfilePath(lpFileName, path);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }

  std::lock_guard<std::mutex> guard(ProfileWriteLock());
  std::string content;
  mode_t mode = 0;
  std::optional<mode_t> keepMode;
  error = ReadWholeFile(path, content, mode);
  if (error == ERROR_SUCCESS) {
    // A read-only file stays as it is, for root too, as the read-only
    // attribute keeps it.
    if ((mode & 0222) == 0) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    keepMode = mode;
  } else if (error == ERROR_FILE_NOT_FOUND) {
    content.clear();
  } else {
    SetLastError(error);  // a file we cannot read is not overwritten
    return FALSE;
  }
  std::string updated = SetProfileValue(content, lpAppName, lpKeyName, lpString);
  if (keepMode && updated == content) return TRUE;
  error = ReplaceFile(path, updated, keepMode);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
