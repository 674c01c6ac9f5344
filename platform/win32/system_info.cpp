/*
 * Answers the machine-name call from gethostname, with the size parameter carrying the room in and
 * the length out.
 */
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/win32/win32_errors.h"
#include "platform/win32/win32_system.h"

BOOL GetComputerNameA(LPSTR buffer, LPDWORD size) {
  if (size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The last byte is never offered to gethostname, so it stays zero and strlen stops inside the
  // array.
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  const DWORD length = static_cast<DWORD>(std::strlen(name));
  if (buffer == nullptr || *size <= length) {
    *size = length + 1;
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return FALSE;
  }
  std::memcpy(buffer, name, length + 1);
  *size = length;
  return TRUE;
}
