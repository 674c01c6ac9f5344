// The dialog's pictures, drawn here as picture files: icon 128, the pass
// bitmap 150 (a green check mark, 255 x 250, 24 bits) and the fail bitmap
// 151 (a red cross, 250 x 250, 24 bits).
#pragma once

#include <cstdint>
#include <vector>

namespace kd5510 {

std::vector<uint8_t> MakeApplicationIconFile();
std::vector<uint8_t> MakePassBitmapFile();
std::vector<uint8_t> MakeFailBitmapFile();

// Registers the three pictures under their resource numbers.
void RegisterShellPictures();

}  // namespace kd5510
