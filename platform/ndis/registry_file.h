// An adapter's registry key as a file: section [Parameters] with one
// "Keyword=value" line per value, keywords compared without case. Other
// sections, comments (';' or '#') and unknown lines are kept as they are.
// Blanks around keywords and values are not part of them.
//
// Every change is written to a temporary file beside the key and renamed
// over it, so a crash leaves either the old key or the new one, never a
// torn one.
#pragma once

#include <string>
#include <string_view>

#include "platform/ndis/ndis_types.h"

namespace kd5510::ndis {

constexpr std::string_view kParametersSection = "Parameters";

// <stateDir>/registry/chipNN.ini, NN the chip index in two decimal digits.
std::string RegistryFilePath(const std::string& stateDir, unsigned chipIndex);

// The raw value of `keyword` in [Parameters] of `contents`; false when the
// keyword is not there. The first line of a keyword counts.
bool FindRegistryValue(std::string_view contents, std::string_view keyword, std::string* rawValue);
// `contents` with `keyword` set to `rawValue`: its line replaced where it
// is, else a line added at the end of [Parameters], else the section added.
// Every other line stays byte for byte; the result ends with a line break.
std::string SetRegistryValue(std::string_view contents, std::string_view keyword,
                             std::string_view rawValue);

// A key file larger than this is damaged, not read.
constexpr SIZE_T kMaxRegistryFileBytes = 1u << 20;

// NDIS_STATUS_FAILURE when the file is missing or unreadable. A file that
// is there but cannot be used (not a regular file, too large, unreadable)
// is logged, naming it.
NDIS_STATUS ReadRegistryFile(const std::string& path, std::string* contents);
// Replaces the file atomically (temporary file, flush, rename) and keeps its
// permission bits. NDIS_STATUS_FAILURE when anything fails; the old file is
// then untouched and no temporary file is left.
NDIS_STATUS WriteRegistryFile(const std::string& path, std::string_view contents);
// Read, set and write back under one lock, so that writers in this process
// do not lose each other's changes.
NDIS_STATUS UpdateRegistryValue(const std::string& path, std::string_view keyword,
                                std::string_view rawValue);
// Creates the file (and missing directories) with `contents` unless it
// exists; an existing file is never replaced.
NDIS_STATUS CreateRegistryFileIfMissing(const std::string& path, std::string_view contents);

}  // namespace kd5510::ndis
