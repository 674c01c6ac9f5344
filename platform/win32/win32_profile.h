// Profile (INI) files: section and key names compare without case, values
// come back trimmed of blanks, a missing file reads as the defaults and is
// not created. A write keeps every other line of the file byte for byte,
// replaces a key's value in place or adds the key (and its section) at the
// end of the section (of the file), and replaces the file atomically.
// File names follow CreateFileA's rules (".\MPConf.ini" is in the working
// directory).
#pragma once

#include "platform/win32/win32_types.h"

// Copies the value (less one pair of matching single or double quotes
// around it, or lpDefault, less its trailing blanks) into
// lpReturnedString, cut to nSize - 1 characters, and returns the count
// copied. Section and key must be given: listing names is not supported.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);

// The value's leading decimal number (optional sign, then digits), or nDefault
// when the key is missing or its value does not start with a number that
// fits an int.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

// Sets section/key to lpString. Section, key and value must be given (no
// deletions); a name or value that would break the file's line structure
// (a line break, a ']' in the section, a '=' in the key) is refused with
// ERROR_INVALID_PARAMETER and nothing is written.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName);
