// The machine's own name, as the Win32 API gives it.
#pragma once

#include "platform/win32/win32_types.h"

// Copies the machine's name and its terminator into `buffer` (`*size`
// characters). On success `*size` is its length without the terminator;
// too small a buffer fails with ERROR_BUFFER_OVERFLOW and `*size` the
// characters needed.
BOOL GetComputerNameA(LPSTR buffer, LPDWORD size);
