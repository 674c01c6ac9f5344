// The set of OID_PNP_SET_POWER: the only OID that reaches the chip. A
// return to D0 runs the chip initialisation again; leaving D0 (or moving
// between low-power states) reprograms the PHY for sleep.
#pragma once

#include "driver/control/adapter_context.h"
#include "platform/ndis/ndis_types.h"

// How many PHY register reads the sleep sequence makes at most while it
// waits for the PHY to finish its reset and negotiation (the control
// register reads until the reset bit clears and the status register reads
// until negotiation completes, counted together). Each read is two
// control transfers, so on a real bus this is a second or two, well past a
// PHY reset; a PHY that never settles ends the sequence there.
constexpr ULONG PHY_SLEEP_WAIT_READS = 1000;

// The 4-byte NDIS_DEVICE_POWER_STATE in the buffer becomes DevicePowerState.
// A set to the current state does nothing. The chip work's result does
// not change the answer: NDIS_STATUS_SUCCESS with 4 bytes read. A length
// other than 4 gives NDIS_STATUS_INVALID_LENGTH, and a value that is no
// device power state (D0 to D3) NDIS_STATUS_INVALID_DATA, both with
// nothing changed. Runs at PASSIVE_LEVEL and blocks while the transfers
// run.
NDIS_STATUS SetAdapterPower(PADAPTER_CONTEXT Adapter, PVOID InformationBuffer,
                            ULONG InformationBufferLength, PULONG BytesRead, PULONG BytesNeeded);

// The sleeping PHY setup: the advertisement WolLinkSpeed selects, a reset
// with restarted negotiation, then the wait for the PHY. STATUS_SUCCESS,
// the status of the first failed register access, or
// STATUS_IO_DEVICE_ERROR when the wait used up PHY_SLEEP_WAIT_READS.
NTSTATUS ProgramPhyForSleep(PADAPTER_CONTEXT Adapter);
