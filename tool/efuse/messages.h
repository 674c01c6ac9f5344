// Texts of the efuse report, the programming runs and the dump, exactly as
// the operator sees them.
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

namespace kd5510 {

// Programming runs: the lines they add to the message text.
constexpr char RUN_NO_DEVICE[] = "No device find!";
constexpr char RUN_DEVICE_PREFIX[] = "Dev:";
constexpr char RUN_PROGRAM_SUCCESS[] = "  Program sucess\r\n";
constexpr char RUN_PROGRAM_FAILED[] = "  Program Failed\r\n";
constexpr char RUN_SELECTED_SUCCESS[] = "Selected Device Program sucess\r\n";

// SPI flash programming: the progress lines, in the order they appear.
constexpr char SPI_ERASING[] = "SPI is Erasing...\r\n";
constexpr char SPI_PROGRAMMING[] = "SPI is programming...\r\n";
constexpr char SPI_COMPARING[] = "read and compare...\r\n";
// The image written behind the zero prefix, in the working directory.
constexpr char SPI_IMAGE_FILE_NAME[] = ".\\KD5510.ISO";

// Configuration dump: the texts that replace the report when it cannot be made.
constexpr char DUMP_NO_DEVICE[] = "No device selected!";
constexpr char DUMP_SELECT_ONE[] = "Please select ono device!";
constexpr char DUMP_READ_ERROR[] = "Read Efuse Error!";
// The dump's lines end as the message area shows them.
constexpr char DUMP_LINE_END[] = "\r\n";

}  // namespace kd5510
