// The efuse area of one adapter as hex lines and as the configuration it
// decodes to.
#pragma once

#include <string>

#include "tool/efuse/adapter_device.h"

namespace kd5510 {

// Reads the whole area of `device` and sets `report` to its hex lines and
// decoded configuration, lines ending CR LF. When the area cannot be read,
// fails with the read error's text as `report`. Writes nothing to the
// adapter.
int DumpConfiguration(CAdapterDevice& device, std::string& report);

}  // namespace kd5510
