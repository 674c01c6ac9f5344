// The dialog's pictures, kept as files in tool/shell/res and compiled into
// the program: icon 128, the pass bitmap 150 (a green check mark, 255 x 250,
// 24 bits) and the fail bitmap 151 (a red cross, 250 x 250, 24 bits).
#pragma once

namespace kd5510 {

// Registers the three pictures under their resource numbers.
void RegisterShellPictures();

}  // namespace kd5510
