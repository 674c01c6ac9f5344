// The worker-thread bodies of a programming run: the efuse run and the SPI
// flash run. Each takes the dialog as its argument and returns 0.
#pragma once

#include "platform/mfc/win_types.h"

namespace kd5510 {

// Programs the selected adapter, or every listed one in list order for
// "Select All", stopping at the first failure. Reports in the message text,
// logs one line per adapter, counts the MAC up after each success and saves
// the settings right then; at the end saves them again, shows the message
// text and the next MAC, enables "Program" and shows the picture. A run asked
// to stop ends before its next request and shows nothing; an adapter whose
// records are being written is first written, read back and recorded, so
// no address on an adapter goes unrecorded.
UINT EfuseProgramThread(LPVOID dialog);

// Programs the SPI flash of the selected adapter, or of every listed one,
// stopping at the first failure, with the progress lines shown as they come.
// Writes no log line and saves nothing. At the end shows the message text,
// enables "Program" and shows the picture. A run asked to stop ends before
// its next request and shows nothing more.
UINT SpiProgramThread(LPVOID dialog);

}  // namespace kd5510
