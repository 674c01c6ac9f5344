/*
 * Formats the area only after the whole read succeeds, so the report holds either a complete dump
 * or the error text, with 1 or 0 returned.
 */
#include "tool/operations/dump_configuration.h"

#include <array>
#include <cstdint>

#include "common/chip_access.h"
#include "tool/efuse/efuse_report.h"
#include "tool/operations/operation_texts.h"

namespace kd5510 {

int DumpConfiguration(CAdapterDevice& device, std::string& report) {
  std::array<uint8_t, EFUSE_AREA_SIZE> area{};
  if (!ReadEfuse(device, 0, EFUSE_AREA_SIZE, area.data())) {
    report = DUMP_READ_ERROR;
    return 0;
  }
  report = FormatEfuseReport(area, DUMP_LINE_END);
  return 1;
}

}  // namespace kd5510
