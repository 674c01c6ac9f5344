// Texts of the efuse report, exactly as the operator sees them.
#pragma once

namespace kd5510 {

constexpr char REPORT_CONFIGURATION_TITLE[] = "Current Configuration:";
constexpr char REPORT_MAC_LABEL[] = "MAC:";
constexpr char REPORT_MANUFACTURER_LABEL[] = "Manufacture String:";
constexpr char REPORT_PRODUCT_LABEL[] = "Product String:";
constexpr char REPORT_VID_LABEL[] = "VID:";
constexpr char REPORT_PID_LABEL[] = "PID:";
constexpr char REPORT_LED_LABEL[] = "LED CFG:";
constexpr char REPORT_SPI_LABEL[] = "SPI:";
constexpr char REPORT_SPI_ENABLED[] = "Enabled";
constexpr char REPORT_SPI_DISABLED[] = "Disabled";

}  // namespace kd5510
