// Reading and writing the adapter's registry parameters. The key is the
// adapter's key file (see registry_file.h); each read looks at the file as
// it is now, so a value written through one configuration handle is seen
// through every other at once. All calls run at PASSIVE_LEVEL.
//
// The memory of what a read returns (parameter records, strings, network
// addresses) belongs to the configuration handle: it stays valid until
// NdisCloseConfiguration frees it.
#pragma once

#include "platform/ndis/ndis_types.h"

enum NDIS_PARAMETER_TYPE {
  NdisParameterInteger = 0,
  NdisParameterHexInteger = 1,
  NdisParameterString = 2,
  NdisParameterMultiString = 3,
  NdisParameterBinary = 4,
};

struct BINARY_DATA {
  USHORT Length;
  PVOID Buffer;
};

struct NDIS_CONFIGURATION_PARAMETER {
  NDIS_PARAMETER_TYPE ParameterType;
  union {
    ULONG IntegerData;
    NDIS_STRING StringData;
    BINARY_DATA BinaryData;
  } ParameterData;
};
typedef NDIS_CONFIGURATION_PARAMETER* PNDIS_CONFIGURATION_PARAMETER;

// WrapperConfigurationContext is the one Initialize received; it is valid
// only while Initialize runs. NDIS_STATUS_FAILURE when the adapter's key
// cannot be read, NDIS_STATUS_RESOURCES when no memory is left.
VOID NdisOpenConfiguration(PNDIS_STATUS Status, PNDIS_HANDLE ConfigurationHandle,
                           NDIS_HANDLE WrapperConfigurationContext);

// Reads Keyword (compared without case):
// - NdisParameterInteger reads a string value as decimal and
//   NdisParameterHexInteger as hexadecimal; the record's type is the one
//   asked for. A numeric value is taken unchanged, with type
//   NdisParameterInteger.
// - NdisParameterString gives a string value as a counted string; a numeric
//   value comes back as NdisParameterInteger, so check the record's type.
// NDIS_STATUS_FAILURE for a missing keyword, or a value that is not a
// number of the asked base (see ParseDecimal and ParseHex), or not text;
// NDIS_STATUS_NOT_SUPPORTED for multi-string and binary reads.
// *ParameterValue is null unless the read succeeded.
VOID NdisReadConfiguration(PNDIS_STATUS Status, PNDIS_CONFIGURATION_PARAMETER* ParameterValue,
                           NDIS_HANDLE ConfigurationHandle, PNDIS_STRING Keyword,
                           NDIS_PARAMETER_TYPE ParameterType);

// Reads the NetworkAddress string (forms: ParseNetworkAddress). On success
// *NetworkAddress points to *NetworkAddressLength bytes; NDIS_STATUS_FAILURE
// when the keyword is missing, numeric or not an address.
VOID NdisReadNetworkAddress(PNDIS_STATUS Status, PVOID* NetworkAddress,
                            PUINT NetworkAddressLength, NDIS_HANDLE ConfigurationHandle);

// Writes a string value (NdisParameterString; Length bytes, no terminator
// needed), replacing the keyword's value or adding it, atomically. Other
// types: NDIS_STATUS_NOT_SUPPORTED. NDIS_STATUS_INVALID_DATA for a keyword
// or text the key file cannot hold as given (empty keyword, '=' in it, a
// line break or NUL, blanks at either end, a text that would read back as
// a number); NDIS_STATUS_FAILURE when the file cannot be written.
VOID NdisWriteConfiguration(PNDIS_STATUS Status, NDIS_HANDLE ConfigurationHandle,
                            PNDIS_STRING Keyword, PNDIS_CONFIGURATION_PARAMETER ParameterValue);

// Frees the handle and everything its reads returned.
VOID NdisCloseConfiguration(NDIS_HANDLE ConfigurationHandle);
