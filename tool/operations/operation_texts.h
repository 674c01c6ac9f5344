// Texts and file names of the chip operations, exactly as the operator
// sees them.
#pragma once

namespace kd5510 {

// SPI flash programming: the progress lines, in the order they appear.
constexpr char SPI_ERASING[] = "SPI is Erasing...\r\n";
constexpr char SPI_PROGRAMMING[] = "SPI is programming...\r\n";
constexpr char SPI_COMPARING[] = "read and compare...\r\n";
// The image written behind the zero prefix, in the working directory.
constexpr char SPI_IMAGE_FILE_NAME[] = ".\\KD5510.ISO";
constexpr char SPI_IMAGE_BASE_NAME[] = "KD5510.ISO";

// Configuration dump: the text in place of the report when the area cannot
// be read, and the line end of the report.
constexpr char DUMP_READ_ERROR[] = "Read Efuse Error!";
constexpr char DUMP_LINE_END[] = "\r\n";

}  // namespace kd5510
