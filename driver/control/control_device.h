// The adapter's control device: registered as the last step of a
// successful Initialize, removed as the first step of Halt.
#pragma once

#include "driver/control/adapter_context.h"
#include "platform/ndis/ndis_types.h"

// Takes the lowest free slot of ControlDeviceTable and registers the
// control device for it. The adapter runs without one when no slot is free
// or the registration fails; Initialize does not act on the result.
NDIS_STATUS RegisterControlDevice(PADAPTER_CONTEXT Adapter);

// Removes the adapter's control device, if it has one, and frees its slot.
VOID DeregisterControlDevice(PADAPTER_CONTEXT Adapter);
