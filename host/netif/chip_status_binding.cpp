/*
 * Writes a log line for each status a chip's adapter indicates: link up, link down, or the bare
 * code for any other.
 */
#include "host/netif/chip_status_binding.h"

#include "host/log/host_log.h"

namespace kd5510::host {

void ChipStatusBinding::StatusIndication(NDIS_HANDLE /*MiniportAdapterHandle*/,
                                         NDIS_STATUS GeneralStatus, PVOID /*StatusBuffer*/,
                                         UINT /*StatusBufferSize*/) {
  if (GeneralStatus == NDIS_STATUS_MEDIA_CONNECT) {
    ChipLog(chip_, "link up");
  } else if (GeneralStatus == NDIS_STATUS_MEDIA_DISCONNECT) {
    ChipLog(chip_, "link down");
  } else {
    // Logged rather than dropped, so an unexpected status still shows.
    ChipLog(chip_, "status indication 0x%08X", static_cast<unsigned>(GeneralStatus));
  }
}

}  // namespace kd5510::host
