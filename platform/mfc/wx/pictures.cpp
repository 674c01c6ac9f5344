/*
 * Loads bitmap and icon resources from the registry and decodes them with wx, giving nullopt when
 * the bytes are absent or do not decode. The icon path relies on the image handlers that
 * RunWindowed registers before any dialog runs.
 */
#include "platform/mfc/wx/pictures.h"

#include <algorithm>
#include <cstdio>

#include <wx/image.h>
#include <wx/mstream.h>

#include "platform/mfc/resources.h"

namespace kd5510::mfc::wx {

namespace {

std::optional<std::vector<std::uint8_t>> Bytes(ResourceKind kind, UINT id) {
  std::string why;
  auto bytes = ResourceRegistry::Instance().Load(kind, id, &why);
  if (!bytes) std::fprintf(stderr, "window: picture %u not loaded: %s\n", id, why.c_str());
  return bytes;
}

}  // namespace

std::optional<wxImage> LoadBitmapImage(UINT resourceId) {
  auto bytes = Bytes(ResourceKind::Bitmap, resourceId);
  if (!bytes) return std::nullopt;
  // The stream reads straight from bytes without copying, so bytes has to stay alive until
  // decoding is done.
  wxMemoryInputStream stream(bytes->data(), bytes->size());
  wxImage image;
  if (!image.LoadFile(stream, wxBITMAP_TYPE_BMP)) return std::nullopt;
  return image;
}

std::optional<wxIconBundle> LoadIconBundle(UINT resourceId) {
  auto bytes = Bytes(ResourceKind::Icon, resourceId);
  if (!bytes) return std::nullopt;
  wxMemoryInputStream stream(bytes->data(), bytes->size());
  wxIconBundle bundle(stream, wxBITMAP_TYPE_ICO);
  if (bundle.IsEmpty()) return std::nullopt;
  return bundle;
}

wxImage CentredInto(const wxImage& image, int width, int height) {
  // A 100x40 image in a 60x60 control gives w = 60, h = 40 and an offset of (20, 0). A smaller
  // image is returned whole, without padding.
  const int w = std::min(image.GetWidth(), width);
  const int h = std::min(image.GetHeight(), height);
  return image.GetSubImage(wxRect((image.GetWidth() - w) / 2, (image.GetHeight() - h) / 2, w, h));
}

}  // namespace kd5510::mfc::wx
