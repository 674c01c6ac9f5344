// Brings the chip to a state in which it passes frames: its MAC address,
// three MAC registers, the PHY setup and advertisement, wake on magic
// packet, and then the checksum offload state. Run at Initialize and again
// on every return to D0.
#pragma once

#include "driver/control/adapter_context.h"

// Who runs the sequence: Initialize, or the return to D0, which does not
// use the result.
enum class ChipInitializeCaller { Initialize, ReturnToD0 };

// STATUS_SUCCESS, or the status of the first failed write; the writes
// before it stay in effect. The result of the advertisement write is not
// used, nor is the wake-on-magic-packet write's, with one exception for
// Initialize: a chip found gone there ends the sequence with
// STATUS_DEVICE_NOT_CONNECTED, so it does not start as a running adapter.
// The return to D0 runs the offload step after it whatever it returned.
NTSTATUS InitializeChip(PADAPTER_CONTEXT Adapter, ChipInitializeCaller Caller);

// The PHY advertisement value (PHY register 4) for a ConnectionType.
USHORT AdvertisementForConnectionType(ULONG ConnectionType);

// ORs the offloads the five checksum settings enable into OffloadMask and
// ChecksumCapabilities; never clears a bit.
VOID ApplyChecksumOffloadSettings(PADAPTER_CONTEXT Adapter);
