// Brings the chip to a state in which it passes frames: its MAC address,
// three MAC registers, the PHY setup and advertisement, wake on magic
// packet, and then the checksum offload state. Run at Initialize and again
// on every return to D0.
#pragma once

#include "driver/control/adapter_context.h"

// STATUS_SUCCESS, or the status of the first failed write; the writes
// before it stay in effect. The results of the advertisement write and the
// wake-on-magic-packet write are not used.
NTSTATUS InitializeChip(PADAPTER_CONTEXT Adapter);

// The PHY advertisement value (PHY register 4) for a ConnectionType.
USHORT AdvertisementForConnectionType(ULONG ConnectionType);

// ORs the offloads the five checksum settings enable into OffloadMask and
// ChecksumCapabilities; never clears a bit.
VOID ApplyChecksumOffloadSettings(PADAPTER_CONTEXT Adapter);
