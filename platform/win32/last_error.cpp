/*
 * Keeps one last-error value per thread and translates two other sets of error codes, NTSTATUS and
 * errno, into Win32 codes. The two translators only return a code. A caller that wants
 * GetLastError to report it passes it to SetLastError itself.
 */
#include <cerrno>

#include "platform/win32/win32_errors.h"

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

struct StatusError {
  NTSTATUS status;
  DWORD error;
};

// The statuses a control device completes requests with.
constexpr StatusError STATUS_ERRORS[] = {
    {STATUS_UNSUCCESSFUL, ERROR_GEN_FAILURE},
    {STATUS_NOT_IMPLEMENTED, ERROR_INVALID_FUNCTION},
    {STATUS_INVALID_PARAMETER, ERROR_INVALID_PARAMETER},
    {STATUS_NO_SUCH_DEVICE, ERROR_FILE_NOT_FOUND},
    {STATUS_INVALID_DEVICE_REQUEST, ERROR_INVALID_FUNCTION},
    {STATUS_ACCESS_DENIED, ERROR_ACCESS_DENIED},
    {STATUS_BUFFER_TOO_SMALL, ERROR_INSUFFICIENT_BUFFER},
    {STATUS_INSUFFICIENT_RESOURCES, ERROR_NO_SYSTEM_RESOURCES},
    {STATUS_DEVICE_NOT_CONNECTED, ERROR_DEVICE_NOT_CONNECTED},
    {STATUS_IO_DEVICE_ERROR, ERROR_IO_DEVICE},
    {STATUS_CANCELLED, ERROR_OPERATION_ABORTED},
    {STATUS_DEVICE_REMOVED, ERROR_DEVICE_REMOVED},
    {STATUS_PIPE_BROKEN, ERROR_BROKEN_PIPE},
    {STATUS_TIMEOUT, ERROR_GEN_FAILURE},
};

}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

// Scans the table in order. A status without an entry becomes ERROR_GEN_FAILURE, and no entry
// holds ERROR_SUCCESS, so only STATUS_SUCCESS reads as success.
DWORD NtStatusToWin32Error(NTSTATUS status) {
  if (status == STATUS_SUCCESS) return ERROR_SUCCESS;
  for (const StatusError& entry : STATUS_ERRORS) {
    if (entry.status == status) return entry.error;
  }
  return ERROR_GEN_FAILURE;
}

DWORD ErrnoToWin32Error(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    // WritePrivateProfileStringA takes this code to mean there is no file yet and creates one;
    // ENOTDIR has its own code and so fails there.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case EBADF:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    // On Linux this is the same number as EAGAIN, so a separate case for that name would not
    // compile.
    case EWOULDBLOCK:
      return ERROR_SHARING_VIOLATION;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EIO:
      return ERROR_IO_DEVICE;
    // A socket path that nobody listens on reads as a missing name, like ENOENT.
    case ECONNREFUSED:
      return ERROR_FILE_NOT_FOUND;
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return ERROR_DEVICE_NOT_CONNECTED;
    default:
      return ERROR_GEN_FAILURE;
  }
}
