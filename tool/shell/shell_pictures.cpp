#include "tool/shell/shell_pictures.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "common/byte_order.h"
#include "platform/mfc/resources.h"
#include "tool/shell/dialog_ids.h"

namespace kd5510 {

namespace {

struct Rgb {
  uint8_t r, g, b;
};

struct Point {
  double x, y;
};

constexpr uint32_t BMP_FILE_HEADER_SIZE = 14;
constexpr uint32_t BMP_INFO_HEADER_SIZE = 40;
constexpr uint32_t ICON_DIRECTORY_SIZE = 6;
constexpr uint32_t ICON_ENTRY_SIZE = 16;
constexpr int ICON_SIZE = 32;

constexpr Rgb WHITE{0xFF, 0xFF, 0xFF};
constexpr Rgb GREEN{0x22, 0xA0, 0x3C};
constexpr Rgb RED{0xD0, 0x20, 0x20};
constexpr Rgb NAVY{0x1E, 0x3A, 0x78};

using Shade = std::function<Rgb(int x, int y)>;  // y counts from the top

double DistanceToSegment(Point p, Point a, Point b) {
  const double dx = b.x - a.x, dy = b.y - a.y;
  const double t = std::clamp(((p.x - a.x) * dx + (p.y - a.y) * dy) / (dx * dx + dy * dy), 0.0, 1.0);
  return std::hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

// Thick strokes of `ink` on white.
Shade Strokes(std::vector<std::pair<Point, Point>> segments, double halfWidth, Rgb ink) {
  return [segments = std::move(segments), halfWidth, ink](int x, int y) {
    const Point p{x + 0.5, y + 0.5};
    for (const auto& [a, b] : segments) {
      if (DistanceToSegment(p, a, b) <= halfWidth) return ink;
    }
    return WHITE;
  };
}

void Put16(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  StoreLe16(out.data() + at, static_cast<uint16_t>(value));
}
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t value) { StoreLe32(out.data() + at, value); }

// BITMAPINFOHEADER for a bottom-up image of `rows` rows.
void PutInfoHeader(std::vector<uint8_t>& out, size_t at, int width, int rows, int bits,
                   uint32_t imageBytes) {
  Put32(out, at, BMP_INFO_HEADER_SIZE);
  Put32(out, at + 4, static_cast<uint32_t>(width));
  Put32(out, at + 8, static_cast<uint32_t>(rows));
  Put16(out, at + 12, 1);
  Put16(out, at + 14, static_cast<uint32_t>(bits));
  Put32(out, at + 20, imageBytes);
}

std::vector<uint8_t> BitmapFile(int width, int height, const Shade& shade) {
  const uint32_t rowBytes = (static_cast<uint32_t>(width) * 3 + 3) / 4 * 4;
  const uint32_t pixelBytes = rowBytes * static_cast<uint32_t>(height);
  const uint32_t pixelOffset = BMP_FILE_HEADER_SIZE + BMP_INFO_HEADER_SIZE;
  std::vector<uint8_t> out(pixelOffset + pixelBytes, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, static_cast<uint32_t>(out.size()));
  Put32(out, 10, pixelOffset);
  PutInfoHeader(out, BMP_FILE_HEADER_SIZE, width, height, 24, pixelBytes);
  for (int row = 0; row < height; ++row) {
    uint8_t* line = out.data() + pixelOffset + static_cast<size_t>(row) * rowBytes;
    for (int x = 0; x < width; ++x) {
      const Rgb c = shade(x, height - 1 - row);
      line[3 * x] = c.b;
      line[3 * x + 1] = c.g;
      line[3 * x + 2] = c.r;
    }
  }
  return out;
}

}  // namespace

std::vector<uint8_t> MakeApplicationIconFile() {
  // One 32 x 32 image of 32 bits: a navy tile with a white "K", opaque.
  const Shade shade = [](int x, int y) {
    const Point p{x + 0.5, y + 0.5};
    const bool stroke = DistanceToSegment(p, {11, 7}, {11, 25}) <= 2.2 ||
                        DistanceToSegment(p, {12, 16}, {22, 7}) <= 2.2 ||
                        DistanceToSegment(p, {14, 15}, {22, 25}) <= 2.2;
    return stroke ? WHITE : NAVY;
  };
  const uint32_t colourBytes = ICON_SIZE * ICON_SIZE * 4;
  const uint32_t maskBytes = ICON_SIZE * 4;  // 1 bit per pixel, rows of 4 bytes, all opaque
  const uint32_t imageBytes = BMP_INFO_HEADER_SIZE + colourBytes + maskBytes;
  const uint32_t imageOffset = ICON_DIRECTORY_SIZE + ICON_ENTRY_SIZE;
  std::vector<uint8_t> out(imageOffset + imageBytes, 0);
  Put16(out, 2, 1);  // icon
  Put16(out, 4, 1);  // one image
  out[6] = ICON_SIZE;
  out[7] = ICON_SIZE;
  Put16(out, 10, 1);
  Put16(out, 12, 32);
  Put32(out, 14, imageBytes);
  Put32(out, 18, imageOffset);
  // An icon image's header counts the colour rows and the mask rows.
  PutInfoHeader(out, imageOffset, ICON_SIZE, 2 * ICON_SIZE, 32, colourBytes + maskBytes);
  uint8_t* pixels = out.data() + imageOffset + BMP_INFO_HEADER_SIZE;
  for (int row = 0; row < ICON_SIZE; ++row) {
    for (int x = 0; x < ICON_SIZE; ++x) {
      const Rgb c = shade(x, ICON_SIZE - 1 - row);
      uint8_t* px = pixels + 4 * (row * ICON_SIZE + x);
      px[0] = c.b;
      px[1] = c.g;
      px[2] = c.r;
      px[3] = 0xFF;
    }
  }
  return out;
}

std::vector<uint8_t> MakePassBitmapFile() {
  return BitmapFile(255, 250, Strokes({{{48, 130}, {105, 190}}, {{105, 190}, {210, 60}}}, 14, GREEN));
}

std::vector<uint8_t> MakeFailBitmapFile() {
  return BitmapFile(250, 250, Strokes({{{45, 45}, {205, 205}}, {{205, 45}, {45, 205}}}, 14, RED));
}

void RegisterShellPictures() {
  mfc::ResourceRegistry& resources = mfc::ResourceRegistry::Instance();
  resources.AddBytes(mfc::ResourceKind::Icon, IDR_MAINFRAME, MakeApplicationIconFile());
  resources.AddBytes(mfc::ResourceKind::Bitmap, IDB_PASS, MakePassBitmapFile());
  resources.AddBytes(mfc::ResourceKind::Bitmap, IDB_FAIL, MakeFailBitmapFile());
}

}  // namespace kd5510
