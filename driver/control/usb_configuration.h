// Brings the USB device into its configured state at Initialize: arms
// remote wake-up, reads the descriptors, selects the first interface and
// records the pipes. Runs inside Initialize only, before any other thread
// exists.
#pragma once

#include "driver/control/adapter_context.h"

// Needs NextDeviceObject. Returns the first failure (below zero).
NTSTATUS ConfigureUsbDevice(PADAPTER_CONTEXT Adapter);
