// Files and control-endpoint handles: the Win32 file calls the tool makes.
// Every call is synchronous; an overlapped structure is refused.
#pragma once

#include "platform/win32/win32_types.h"

// "\\.\NAME" connects to the control endpoint NAME (OPEN_EXISTING only;
// access and share mode are the device's business, not checked here); any
// other name opens a file. A share mode of 0 excludes every other opener
// for as long as the handle is open (an advisory lock); handles opened with
// FILE_SHARE_READ and/or FILE_SHARE_WRITE coexist with one another. A
// second opener that is excluded fails with ERROR_SHARING_VIOLATION.
HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);

BOOL CloseHandle(HANDLE hObject);

// Reads until the count is reached or the file ends.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead,
              LPDWORD lpNumberOfBytesRead, LPOVERLAPPED lpOverlapped);

// Writes the whole buffer or fails; the count says how much got out.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// The low 32 bits of the size (the high ones in *lpFileSizeHigh). Without
// lpFileSizeHigh, a size that does not fit fails with ERROR_FILE_TOO_LARGE.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);

// Returns the new position's low 32 bits, or INVALID_SET_FILE_POINTER with
// the last error set (ERROR_SUCCESS when that value is a real position).
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh,
                     DWORD dwMoveMethod);

// Cuts the file at the current position.
BOOL SetEndOfFile(HANDLE hFile);

// Copies the working directory and returns its length; when the buffer is
// too small, copies nothing and returns the size needed, terminator
// included. Returns 0 on failure.
DWORD GetCurrentDirectoryA(DWORD nBufferLength, LPSTR lpBuffer);
