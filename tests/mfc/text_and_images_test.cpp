// CString and the picture file headers: pure functions, tested by table.
#include <gtest/gtest.h>

#include "platform/mfc/afx_ddx.h"
#include "platform/mfc/afx_string.h"
#include "platform/mfc/image_formats.h"
#include "tests/mfc/test_images.h"

namespace mfc_test {
namespace {

using kd5510::mfc::ParseBitmapFile;
using kd5510::mfc::ParseIconFile;

// Takes one twelve-character string through formatting, comparing, cutting and searching, then
// appends to another. Positions count from zero, so "3D", the fourth pair, is found at 6.
TEST(CStringTest, FormatsComparesAndCuts) {
  CString mac;
  mac.Format("%02X%02X%02X%02X%02X%02X", 0x0A, 0x1B, 0x2C, 0x3D, 0x4E, 0xFF);
  EXPECT_EQ(mac, "0A1B2C3D4EFF");
  EXPECT_EQ(mac.CompareNoCase("0a1b2c3d4eff"), 0);
  EXPECT_NE(mac.Compare("0a1b2c3d4eff"), 0);
  EXPECT_EQ(mac.Left(4), "0A1B");
  EXPECT_EQ(mac.Right(2), "FF");
  EXPECT_EQ(mac.Mid(10), "FF");
  EXPECT_EQ(mac.Mid(4, 4), "2C3D");
  // A start past the end gives an empty string, and a negative count below acts as zero.
  EXPECT_EQ(mac.Mid(20), "");
  EXPECT_EQ(mac.Left(-1), "");
  EXPECT_EQ(mac.Find("3D"), 6);
  EXPECT_EQ(mac.Find('Z'), -1);

  CString text = "Dev:";
  text += mac;
  text += "  Program sucess\r\n";
  text.AppendFormat("%d", 42);
  EXPECT_EQ(text, "Dev:0A1B2C3D4EFF  Program sucess\r\n42");
  EXPECT_EQ(CString("  a b \t").Trim(), "a b");
  CString lower = "AbC";
  EXPECT_EQ(lower.MakeLower(), "abc");
}

TEST(CStringTest, BufferWritingEndsAtTheGivenLengthOrTheFirstNul) {
  CString s;
  char* buffer = s.GetBuffer(16);
  std::snprintf(buffer, 16, "%s", "KDUSBNET0A");
  s.ReleaseBuffer();
  EXPECT_EQ(s, "KDUSBNET0A");
  EXPECT_EQ(s.GetLength(), 10);
  // Asking for a smaller buffer keeps the text already there, so releasing it at length 3 cuts
  // "KDUSBNET0A" to "KDU".
  s.GetBuffer(4);
  s.ReleaseBuffer(3);
  EXPECT_EQ(s, "KDU");
}

TEST(CStringTest, PercentOneIsReplacedEverywhere) {
  CString out;
  AfxFormatString1(out, AFX_IDP_PARSE_STRING_SIZE_TEXT, "12");
  EXPECT_EQ(out, "Enter no more than 12 characters.");
  AfxFormatString1(out, "%1-%1", "x");
  EXPECT_EQ(out, "x-x");
}

TEST(ImageFormatTest, BitmapHeaders) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool ok;
    int width, height, bits;
  };
  auto truncated = MakeBitmapFile(255, 250, 24);
  // A row of 255 pixels takes 765 bytes, padded to 768, so the whole file is 54 + 768 * 250 =
  // 192054 bytes. Losing a single byte must be enough for refusal.
  truncated.resize(truncated.size() - 1);
  auto wrongMagic = MakeBitmapFile(4, 4, 24);
  wrongMagic[0] = 'X';
  auto badDepth = MakeBitmapFile(4, 4, 24);
  PutLe(badDepth, 28, 7, 2);
  auto headerOnly = MakeBitmapFile(1, 1, 24);
  // Twenty bytes end inside the width field, which starts at offset 18.
  headerOnly.resize(20);
  auto compressed = MakeBitmapFile(4, 4, 8);
  // Offset 30 holds the compression field, where 1 means 8-bit run-length coding.
  PutLe(compressed, 30, 1, 4);
  const std::vector<Case> cases = {
      {"pass picture", MakeBitmapFile(255, 250, 24), true, 255, 250, 24},
      {"fail picture", MakeBitmapFile(250, 250, 24), true, 250, 250, 24},
      {"top-down rows", MakeBitmapFile(3, -2, 32), true, 3, 2, 32},
      {"one pixel short", truncated, false, 0, 0, 0},
      {"not a bitmap", wrongMagic, false, 0, 0, 0},
      {"unknown depth", badDepth, false, 0, 0, 0},
      {"run-length coded", compressed, false, 0, 0, 0},
      {"header only", headerOnly, false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    auto info = ParseBitmapFile(c.bytes);
    ASSERT_EQ(info.has_value(), c.ok) << c.name;
    // A refused file has no info to look into.
    if (!c.ok) continue;
    EXPECT_EQ(info->width, c.width) << c.name;
    EXPECT_EQ(info->height, c.height) << c.name;
    EXPECT_EQ(info->bitsPerPixel, c.bits) << c.name;
  }
}

TEST(ImageFormatTest, IconHeadersPickTheWantedSize) {
  auto info = ParseIconFile(MakeIconFile({16, 32, 48}), 32, 32);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 32);
  info = ParseIconFile(MakeIconFile({16, 256}), 32, 32);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->width, 16);  // none of that size: the first
  auto cut = MakeIconFile({32});
  // The file is 6 + 16 + 40 = 62 bytes, so at 61 the image its entry describes runs past the end.
  cut.resize(cut.size() - 1);
  EXPECT_FALSE(ParseIconFile(cut, 32, 32));
  auto cursor = MakeIconFile({32});
  // The type field at offset 2 is 1 for icons and 2 for cursors; the rest of the file stays valid.
  PutLe(cursor, 2, 2, 2);
  EXPECT_FALSE(ParseIconFile(cursor, 32, 32));
  EXPECT_FALSE(ParseIconFile(MakeIconFile({}), 32, 32));
}

}  // namespace
}  // namespace mfc_test
