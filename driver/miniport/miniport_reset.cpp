#include "driver/control/adapter_state.h"
#include "driver/miniport/miniport.h"

// Reports success with no addressing reset; the chip and the queues are not
// touched. The flag is tested and set in one step, so two resets cannot
// both pass.
NDIS_STATUS MiniportReset(PBOOLEAN AddressingReset, NDIS_HANDLE MiniportAdapterContext) {
  PADAPTER_CONTEXT adapter = static_cast<PADAPTER_CONTEXT>(MiniportAdapterContext);
  if (SetAdapterFlag(adapter, ADAPTER_FLAG_RESET_IN_PROGRESS) & ADAPTER_FLAG_RESET_IN_PROGRESS) {
    return NDIS_STATUS_RESET_IN_PROGRESS;
  }
  *AddressingReset = FALSE;
  ClearAdapterFlag(adapter, ADAPTER_FLAG_RESET_IN_PROGRESS);
  return NDIS_STATUS_SUCCESS;
}
