// The adapter's registry parameters, read through NDIS at Initialize, and
// the two MAC addresses they settle.
#pragma once

#include "driver/control/adapter_context.h"

// Reads every keyword in its order into the adapter's fields and settles
// PermanentAddress and CurrentAddress. NDIS_STATUS_FAILURE when the
// configuration cannot be opened or a required keyword is missing or
// unreadable (the values read before it stay stored); the chip's status
// when a MAC register read fails.
NDIS_STATUS ReadRegistryParameters(PADAPTER_CONTEXT Adapter, NDIS_HANDLE WrapperConfigurationContext);
