/*
 * Implements the Win32 file calls on POSIX descriptors. CreateFileA validates its arguments,
 * resolves the name and hands over to OpenDevice or OpenFile, which put the new descriptor in a
 * HandleObject and enter it in the handle table. The other handle calls, CloseHandle apart, go
 * through FileObject, which refuses device handles. Calls that use or move the file position hold
 * the object's operation lock, so they do not interleave on one handle. Failures are reported
 * through the last error.
 */
#include <cerrno>
#include <climits>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win32/device_endpoint.h"
#include "platform/win32/handle_table.h"
#include "platform/win32/path_names.h"
#include "platform/win32/win32_errors.h"
#include "platform/win32/win32_files.h"

using kd5510::win32::HandleKind;
using kd5510::win32::HandleObject;

namespace {

// CreateFileA refuses bits outside these two masks instead of ignoring them, so a caller learns
// that a mode is not supported.
constexpr DWORD KNOWN_ACCESS = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD KNOWN_SHARE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr mode_t NEW_FILE_MODE = 0666;  // less the umask
// Bounds the open-or-create loop when the file keeps appearing and vanishing between its two
// tries.
constexpr int CREATE_RACE_RETRIES = 8;

// Generic in the result so that one statement can set the last error and return FALSE, a null
// pointer, an invalid handle or a size.
template <typename Result>
Result Fail(DWORD error, Result result) {
  SetLastError(error);
  return result;
}

HANDLE FailOpen(DWORD error) { return Fail(error, INVALID_HANDLE_VALUE); }

// An access of 0 also yields O_RDONLY, since open has no mode without access.
int OpenAccessFlags(DWORD access) {
  if ((access & GENERIC_READ) && (access & GENERIC_WRITE)) return O_RDWR;
  if (access & GENERIC_WRITE) return O_WRONLY;
  return O_RDONLY;
}

// Opens or creates `path` as the disposition says; `existed` tells whether
// the file was there before.
int OpenForDisposition(const std::string& path, int accessFlags, DWORD disposition,
                       bool& existed) {
  // Never blocking: a FIFO would wait in open for a peer that may not come.
  // Whatever is not a regular file is refused once it is open.
  int flags = accessFlags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  // O_EXCL makes the existence check and the creation one atomic step: a file already there fails
  // with EEXIST.
  if (disposition == CREATE_NEW) {
    existed = false;
    return open(path.c_str(), flags | O_CREAT | O_EXCL, NEW_FILE_MODE);
  }
  // Without O_CREAT a missing file fails with ENOENT. Truncation is left to OpenFile, which does
  // it under the lock.
  if (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING) {
    existed = true;
    return open(path.c_str(), flags);
  }
  // OPEN_ALWAYS, CREATE_ALWAYS: open what is there, else create; a file
  // that appears between the two tries is opened on the next round.
  for (int attempt = 0; attempt < CREATE_RACE_RETRIES; ++attempt) {
    int fd = open(path.c_str(), flags);
    // Only a missing file leads on to creation; success or any other error is final.
    if (fd >= 0 || errno != ENOENT) {
      existed = true;
      return fd;
    }
    fd = open(path.c_str(), flags | O_CREAT | O_EXCL, NEW_FILE_MODE);
    // EEXIST means someone else created the file after the first try, so the loop goes round and
    // opens that one.
    if (fd >= 0 || errno != EEXIST) {
      existed = false;
      return fd;
    }
  }
  // The caller reads errno to build its error, so running out of rounds must leave a meaningful
  // value there.
  errno = EEXIST;
  return -1;
}

// The order matters: open without truncating, check the file type and mode, take the share lock,
// and only then empty the file. The handle is entered in the table last, so no other thread can
// reach a half-opened file.
HANDLE OpenFile(const std::string& path, DWORD access, DWORD shareMode, DWORD disposition) {
  if (disposition == TRUNCATE_EXISTING && !(access & GENERIC_WRITE)) {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  bool existed = false;
  int fd = OpenForDisposition(path, OpenAccessFlags(access), disposition, existed);
  if (fd < 0) return FailOpen(ErrnoToWin32Error(errno));
  // The object owns the descriptor from here on, so every failure return below closes it and, with
  // it, drops any lock taken. The error is converted from errno before that close runs.
  auto object = std::make_shared<HandleObject>(HandleKind::File, fd);

  struct stat status {};
  if (fstat(fd, &status) != 0) return FailOpen(ErrnoToWin32Error(errno));
  // A read-only open of a directory succeeds on POSIX, so it has to be refused here.
  if (S_ISDIR(status.st_mode)) return FailOpen(ERROR_ACCESS_DENIED);
  if (!S_ISREG(status.st_mode)) return FailOpen(ERROR_BAD_FILE_TYPE);
  // Read-only by its mode is read-only for root too, as the attribute is.
  if ((access & GENERIC_WRITE) && (status.st_mode & 0222) == 0) return FailOpen(ERROR_ACCESS_DENIED);
  // O_NONBLOCK was wanted only for the open itself; it is cleared before the handle is used for
  // reads and writes.
  const int statusFlags = fcntl(fd, F_GETFL);
  if (statusFlags < 0 || fcntl(fd, F_SETFL, statusFlags & ~O_NONBLOCK) != 0) {
    return FailOpen(ErrnoToWin32Error(errno));
  }

  // Share mode 0 wants the file alone; any sharing opener tolerates others
  // that share too.
  int lockOperation = (shareMode == 0 ? LOCK_EX : LOCK_SH) | LOCK_NB;
  // flock belongs to the open file description, so two handles in one process exclude each other
  // just as two processes do. If one opener holds share mode 0 (LOCK_EX), a second asking for
  // FILE_SHARE_READ (LOCK_SH) gets EWOULDBLOCK, reported as a sharing violation. The lock is
  // advisory and binds only those who also use flock.
  int locked;
  do {
    locked = flock(fd, lockOperation);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    return FailOpen(errno == EWOULDBLOCK ? ERROR_SHARING_VIOLATION : ErrnoToWin32Error(errno));
  }

  // Truncate only once the lock is held, so an excluded opener cannot empty
  // a file another handle holds.
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    if (ftruncate(fd, 0) != 0) return FailOpen(ErrnoToWin32Error(errno));
  }

  HANDLE handle = kd5510::win32::InsertHandle(std::move(object));
  // The open has succeeded either way; ERROR_ALREADY_EXISTS only tells the caller that the file
  // was there before, and the handle is valid.
  bool reportsExisting = existed && (disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS);
  SetLastError(reportsExisting ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// A device can only be connected to, not created or truncated, so any disposition but
// OPEN_EXISTING is refused. The handle wraps the connected socket, which DeviceIoControl then
// uses.
HANDLE OpenDevice(const std::string& path, DWORD disposition) {
  if (disposition != OPEN_EXISTING) return FailOpen(ERROR_INVALID_PARAMETER);
  int fd = -1;
  // On failure ConnectEndpoint has closed its own socket and left `fd` alone, so there is nothing
  // to clean up.
  DWORD error = kd5510::win32::ConnectEndpoint(path, fd);
  if (error != ERROR_SUCCESS) return FailOpen(error);
  HANDLE handle =
      kd5510::win32::InsertHandle(std::make_shared<HandleObject>(HandleKind::Device, fd));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

// The file object of a handle, or null with the last error set.
std::shared_ptr<HandleObject> FileObject(HANDLE handle) {
  std::shared_ptr<HandleObject> object = kd5510::win32::LookupHandle(handle);
  if (!object) return Fail(ERROR_INVALID_HANDLE, nullptr);
  if (object->Kind() != HandleKind::File) return Fail(ERROR_INVALID_FUNCTION, nullptr);
  return object;
}

}  // namespace

// Arguments this implementation does not support are refused before the name is resolved; the
// security attributes alone are ignored.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES /*lpSecurityAttributes*/, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile) {
  if (lpFileName == nullptr || hTemplateFile != nullptr) return FailOpen(ERROR_INVALID_PARAMETER);
  if ((dwDesiredAccess & ~KNOWN_ACCESS) != 0 || (dwShareMode & ~KNOWN_SHARE) != 0) {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  if (dwFlagsAndAttributes != 0 && dwFlagsAndAttributes != FILE_ATTRIBUTE_NORMAL) {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  // The dispositions are consecutive values, so a range check covers them all.
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING) {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  kd5510::win32::ResolvedName resolved;
  DWORD error = kd5510::win32::ResolveWin32Name(lpFileName, resolved);
  if (error != ERROR_SUCCESS) return FailOpen(error);
  if (resolved.isDevice) return OpenDevice(resolved.path, dwCreationDisposition);
  return OpenFile(resolved.path, dwDesiredAccess, dwShareMode, dwCreationDisposition);
}

// The reference returned by RemoveHandle is dropped at once, which closes the descriptor unless
// another call still holds the object; then the close waits for that call to finish.
BOOL CloseHandle(HANDLE hObject) {
  if (!kd5510::win32::RemoveHandle(hObject)) return Fail(ERROR_INVALID_HANDLE, FALSE);
  return TRUE;
}

// Reads until the buffer is full or the file ends. Reaching the end is a success with a short
// count, down to zero.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead != nullptr) *lpNumberOfBytesRead = 0;
  if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  if (lpNumberOfBytesRead == nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::shared_ptr<HandleObject> object = FileObject(hFile);
  if (!object) return FALSE;
  // Held across the whole loop, so another thread's read, write or seek on this handle cannot move
  // the position between two partial reads.
  std::lock_guard<std::mutex> guard(object->OperationLock());
  auto* bytes = static_cast<char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToRead) {
    ssize_t got = read(object->Fd(), bytes + total, nNumberOfBytesToRead - total);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *lpNumberOfBytesRead = total;
      return Fail(ErrnoToWin32Error(errno), FALSE);
    }
    // With 100 bytes asked and 60 left, the first read gives 60 and the next gives 0: the call
    // returns TRUE with a count of 60.
    if (got == 0) break;
    total += static_cast<DWORD>(got);
  }
  *lpNumberOfBytesRead = total;
  return TRUE;
}

// Repeats partial writes until everything is written. On failure the count still tells how many
// bytes had gone out before the error.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten != nullptr) *lpNumberOfBytesWritten = 0;
  if (lpOverlapped != nullptr) return Fail(ERROR_NOT_SUPPORTED, FALSE);
  if (lpNumberOfBytesWritten == nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0)) {
    return Fail(ERROR_INVALID_PARAMETER, FALSE);
  }
  std::shared_ptr<HandleObject> object = FileObject(hFile);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> guard(object->OperationLock());
  const auto* bytes = static_cast<const char*>(lpBuffer);
  DWORD total = 0;
  while (total < nNumberOfBytesToWrite) {
    ssize_t put = write(object->Fd(), bytes + total, nNumberOfBytesToWrite - total);
    if (put < 0 && errno == EINTR) continue;
    // A write that takes nothing counts as a full disk; looping on it might never end.
    if (put <= 0) {
      *lpNumberOfBytesWritten = total;
      return Fail(put < 0 ? ErrnoToWin32Error(errno) : ERROR_DISK_FULL, FALSE);
    }
    total += static_cast<DWORD>(put);
  }
  *lpNumberOfBytesWritten = total;
  return TRUE;
}

// Splits the 64-bit size in two halves: 0x100000005 returns 5 with 1 in the high part. Without a
// high pointer such a size fails instead of being cut to 5.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  std::shared_ptr<HandleObject> object = FileObject(hFile);
  if (!object) return INVALID_FILE_SIZE;
  struct stat status {};
  if (fstat(object->Fd(), &status) != 0) return Fail(ErrnoToWin32Error(errno), INVALID_FILE_SIZE);
  auto size = static_cast<uint64_t>(status.st_size);
  if (lpFileSizeHigh != nullptr) {
    *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
  } else if (size > 0xFFFFFFFFu) {
    return Fail(ERROR_FILE_TOO_LARGE, INVALID_FILE_SIZE);
  }
  // A low half of 0xFFFFFFFF equals INVALID_FILE_SIZE, so the cleared last error is what tells
  // that size from a failure.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod) {
  std::shared_ptr<HandleObject> object = FileObject(hFile);
  if (!object) return INVALID_SET_FILE_POINTER;
  // With no high part the 32-bit distance is sign-extended, so -1 moves back one byte.
  int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh != nullptr) {
    // Both halves pass through uint32_t so that a negative low half cannot spread its sign over
    // the high one. High -1 and low -16 join to 0xFFFFFFFFFFFFFFF0, a distance of -16.
    distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(
                                         *lpDistanceToMoveHigh))
                                     << 32) |
                                    static_cast<uint32_t>(lDistanceToMove));
  }
  std::lock_guard<std::mutex> guard(object->OperationLock());
  int64_t base = 0;
  if (dwMoveMethod == FILE_CURRENT) {
    base = lseek(object->Fd(), 0, SEEK_CUR);
  } else if (dwMoveMethod == FILE_END) {
    base = lseek(object->Fd(), 0, SEEK_END);
  } else if (dwMoveMethod != FILE_BEGIN) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (base < 0) return Fail(ErrnoToWin32Error(errno), INVALID_SET_FILE_POINTER);
  // A target before the start is an error, as with base 10 and distance -20.
  if ((distance < 0 && base + distance < 0)) {
    return Fail(ERROR_NEGATIVE_SEEK, INVALID_SET_FILE_POINTER);
  }
  // Compared by subtraction, because adding first could overflow a signed 64-bit value.
  if (distance > 0 && base > INT64_MAX - distance) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  int64_t target = base + distance;
  // A caller without a high pointer sees only 32 bits, and 0xFFFFFFFF is INVALID_SET_FILE_POINTER,
  // so 0xFFFFFFFE is the last position it can be given.
  if (lpDistanceToMoveHigh == nullptr && target > 0xFFFFFFFELL) {
    return Fail(ERROR_INVALID_PARAMETER, INVALID_SET_FILE_POINTER);
  }
  if (lseek(object->Fd(), target, SEEK_SET) < 0) {
    return Fail(ErrnoToWin32Error(errno), INVALID_SET_FILE_POINTER);
  }
  if (lpDistanceToMoveHigh != nullptr) {
    *lpDistanceToMoveHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  }
  // With a high pointer the low half may legitimately be 0xFFFFFFFF; the cleared last error marks
  // it as a success.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}

// Cuts or extends the file to the current position, which itself stays put. An extended part reads
// as zeros.
BOOL SetEndOfFile(HANDLE hFile) {
  std::shared_ptr<HandleObject> object = FileObject(hFile);
  if (!object) return FALSE;
  std::lock_guard<std::mutex> guard(object->OperationLock());
  off_t position = lseek(object->Fd(), 0, SEEK_CUR);
  if (position < 0) return Fail(ErrnoToWin32Error(errno), FALSE);
  if (ftruncate(object->Fd(), position) != 0) return Fail(ErrnoToWin32Error(errno), FALSE);
  return TRUE;
}

// Returns the length without the terminator when the path fits, else the size needed with it. For
// "/tmp" a buffer of 5 is filled and 4 returned; a buffer of 4 is left untouched and 5 returned.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer) {
  std::string directory(PATH_MAX, '\0');
  while (getcwd(directory.data(), directory.size()) == nullptr) {
    if (errno != ERANGE) return Fail(ErrnoToWin32Error(errno), DWORD{0});
    // ERANGE means the path did not fit, so the buffer doubles and getcwd runs again.
    directory.resize(directory.size() * 2);
  }
  directory.resize(directory.find('\0'));
  auto length = static_cast<DWORD>(directory.size());
  if (lpBuffer == nullptr || nBufferLength <= length) return length + 1;
  directory.copy(lpBuffer, length);
  lpBuffer[length] = '\0';
  return length;
}
