// Memory and counted-string helpers of the run-time library.
#pragma once

#include <cstring>

#include "platform/kernel/types.h"

#define RtlZeroMemory(Destination, Length) std::memset((Destination), 0, (Length))
#define RtlFillMemory(Destination, Length, Fill) std::memset((Destination), (Fill), (Length))
#define RtlCopyMemory(Destination, Source, Length) std::memcpy((Destination), (Source), (Length))
#define RtlMoveMemory(Destination, Source, Length) std::memmove((Destination), (Source), (Length))
#define RtlEqualMemory(A, B, Length) (std::memcmp((A), (B), (Length)) == 0)

// Number of leading bytes that match.
SIZE_T RtlCompareMemory(const VOID* Source1, const VOID* Source2, SIZE_T Length);

// Points the string at a zero-terminated text (or makes it empty for null).
VOID RtlInitUnicodeString(PUNICODE_STRING DestinationString, PCWSTR SourceString);
