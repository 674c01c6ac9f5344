// Profile (INI) files, read and written as the platform's own functions do
// (the rules are in profile_text.h and profile_encoding.h): section and key
// names compare without case, values come back trimmed of blanks, a missing
// file reads as the defaults and is not created. A write keeps every other
// line of the file byte for byte and the file's encoding, replaces a key's
// value in place or adds the key (and its section) at the end of the section
// (of the file), and replaces the file atomically. File names follow
// CreateFileA's rules (".\MPConf.ini" is in the working directory).
#pragma once

#include "platform/win32/win32_types.h"

// Copies the value, or lpDefault less its trailing spaces, into
// lpReturnedString, less one pair of matching single or double quotes
// around it, cut to nSize - 1 characters (a quoted text one character longer
// than that loses its last character too, as on the platform), and returns
// the count copied. Section and key must be given: listing names is not
// supported.
DWORD GetPrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault,
                               LPSTR lpReturnedString, DWORD nSize, LPCSTR lpFileName);

// The value as read into a 30-character buffer, as a number (profile_integer.h),
// or nDefault when the key is missing or its value is empty.
UINT GetPrivateProfileIntA(LPCSTR lpAppName, LPCSTR lpKeyName, INT nDefault, LPCSTR lpFileName);

// Sets section/key to lpString, written as it is (a line break included).
// A null lpString deletes the key, a null lpKeyName the section. A section
// or key name that would not read back as one name (a line break, a ']' in
// the section, a '=' in the key, a key opening with '[') is refused with
// ERROR_INVALID_PARAMETER and nothing is written.
BOOL WritePrivateProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString,
                                LPCSTR lpFileName);
