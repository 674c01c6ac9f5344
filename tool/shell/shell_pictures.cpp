/*
 * Hands the embedded icon and the two result bitmaps to the resource registry under the dialog's
 * numbers, so that they can be looked up by kind and number like ordinary resources.
 */
#include "tool/shell/shell_pictures.h"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/mfc/resources.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {

// Compiled in from tool/shell/res by the build (kd_embed_file).
extern const std::uint8_t APPLICATION_ICON_FILE[];
// The array is declared without a bound, so sizeof cannot measure it here and its length comes as
// a symbol of its own.
extern const std::size_t APPLICATION_ICON_FILE_SIZE;
extern const std::uint8_t PASS_BITMAP_FILE[];
extern const std::size_t PASS_BITMAP_FILE_SIZE;
extern const std::uint8_t FAIL_BITMAP_FILE[];
extern const std::size_t FAIL_BITMAP_FILE_SIZE;

namespace {

// Copies the embedded bytes, as AddBytes is given a vector and not a pointer into the program's
// constant data.
std::vector<std::uint8_t> Bytes(const std::uint8_t* data, std::size_t size) {
  return std::vector<std::uint8_t>(data, data + size);
}

}  // namespace

void RegisterShellPictures() {
  mfc::ResourceRegistry& resources = mfc::ResourceRegistry::Instance();
  resources.AddBytes(mfc::ResourceKind::Icon, IDR_MAINFRAME,
                     Bytes(APPLICATION_ICON_FILE, APPLICATION_ICON_FILE_SIZE));
  resources.AddBytes(mfc::ResourceKind::Bitmap, IDB_PASS,
                     Bytes(PASS_BITMAP_FILE, PASS_BITMAP_FILE_SIZE));
  resources.AddBytes(mfc::ResourceKind::Bitmap, IDB_FAIL,
                     Bytes(FAIL_BITMAP_FILE, FAIL_BITMAP_FILE_SIZE));
}

}  // namespace kd5510
