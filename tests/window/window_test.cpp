// The operator's window on a virtual screen: kd5510efuse without a command,
// driven with real pointer and key events at places computed from the
// dialog's template, checked by what the screen shows.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/chip_access.h"
#include "platform/mfc/dialog_template.h"
#include "platform/mfc/win_styles.h"
#include "tests/support/display/virtual_display.h"
#include "tests/support/display/window_trace_file.h"
#include "tests/support/display/x_input.h"
#include "tests/support/display/x_screen.h"
#include "tests/support/host/host_process.h"
#include "tests/support/process/child_process.h"
#include "tests/support/process/files.h"
#include "tests/support/process/run_program.h"
#include "tests/support/process/temp_dir.h"
#include "tool/efuse/efuse_decode.h"
#include "tool/efuse/hex_text.h"
#include "tool/shell/dialog_ids.h"
#include "tool/shell/efuse_app.h"
#include "tool/shell/efuse_dialog_template.h"

#ifndef KD5510EFUSE_PATH
#error "KD5510EFUSE_PATH names the tool"
#endif
#ifndef KD_SHELL_PICTURES
#error "KD_SHELL_PICTURES names the folder of the tool's pictures"
#endif

namespace kd5510 {
namespace {

namespace fs = std::filesystem;
using testing::ScreenPixels;
using testing::ScreenRect;
using testing::WindowTraceView;
using testing::XWindowId;

const std::string kSettings =
    "[CFG]\r\nmac=0A1B2C3D4E01\r\nmanu=ACME\r\npros=NET 100\r\nvid=1234\r\npid=ABCD\r\nled=0\r\nbspi=0\r\n"
    "bmpspi=0\r\n";
const std::string kAppName = "kd5510efuse";  // the title of the program's message boxes

// ---- the program's pictures, read from their files ------------------------

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> argb;  // rows from the top
  std::uint32_t At(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};

std::uint32_t Le32(const std::string& b, size_t at) {
  return static_cast<std::uint8_t>(b[at]) | static_cast<std::uint8_t>(b[at + 1]) << 8 |
         static_cast<std::uint8_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 3])) << 24;
}

// A bottom-up device-independent bitmap of 24 or 32 bits at `header`.
Image ReadDib(const std::string& b, size_t header, size_t pixels, int height) {
  Image image;
  image.width = static_cast<int>(Le32(b, header + 4));
  image.height = height;
  const int bits = static_cast<std::uint8_t>(b[header + 14]);
  const size_t bytes = static_cast<size_t>(bits / 8);
  const size_t stride = (static_cast<size_t>(image.width) * bytes + 3) & ~size_t{3};
  for (int y = 0; y < image.height; ++y) {
    const size_t row = pixels + static_cast<size_t>(image.height - 1 - y) * stride;
    for (int x = 0; x < image.width; ++x) {
      const size_t p = row + static_cast<size_t>(x) * bytes;
      const std::uint32_t alpha = bits == 32 ? static_cast<std::uint8_t>(b[p + 3]) : 0xFF;
      image.argb.push_back(alpha << 24 | static_cast<std::uint8_t>(b[p + 2]) << 16 |
                           static_cast<std::uint8_t>(b[p + 1]) << 8 | static_cast<std::uint8_t>(b[p]));
    }
  }
  return image;
}

Image ReadBitmapFile(const fs::path& path) {
  const std::string b = testing::ReadBytes(path);
  return ReadDib(b, 14, Le32(b, 10), static_cast<int>(Le32(b, 14 + 8)));
}

// The first image of an icon file (the program's holds one, 32 bits).
Image ReadIconFile(const fs::path& path) {
  const std::string b = testing::ReadBytes(path);
  const size_t header = Le32(b, 6 + 12);
  const int height = static_cast<int>(Le32(b, header + 8)) / 2;  // image and mask
  return ReadDib(b, header, header + Le32(b, header), height);
}

// ---- the suite's screen -----------------------------------------------------

class WindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (testing::VirtualDisplay::ServerPath().empty()) {
      skip_ = "Xvfb is not installed (scripts/deps.sh installs it)";
    } else if (testing::XInput::ToolPath().empty()) {
      skip_ = "xdotool is not installed (scripts/deps.sh installs it)";
    } else {
      display_ = std::make_unique<testing::VirtualDisplay>();
      std::string why;
      if (!display_->Start(&why)) skip_ = "no virtual screen: " + why;
    }
  }
  static void TearDownTestSuite() { display_.reset(); }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    screen_ = std::make_unique<testing::XScreen>(display_->Name());
    ASSERT_TRUE(screen_->Open());
  }

  // A window still open is closed as its close box would; the program
  // must then end cleanly (under asan: without leaks of its own).
  void TearDown() override {
    if (window == 0 || !tool.Running()) return;
    ASSERT_TRUE(screen().SendCloseRequest(window));
    EXPECT_EQ(tool.Wait(std::chrono::seconds(30)), 0) << testing::ReadBytes(dir.File("tool.err"));
  }

  // kd5510efuse without a command, in the test's directory, on the virtual
  // screen, finding its adapters in deviceDir; waits for its window and
  // its first layout.
  void OpenWindow(const fs::path& deviceDir) {
    testing::SpawnOptions options;
    options.out = dir.File("tool.out");
    options.err = dir.File("tool.err");
    options.environment = testing::EnvironmentWith(
        {"KD5510_DEVICE_DIR=" + deviceDir.string(), "KD5510_WINDOW_TRACE=" + Trace().string(),
         "DISPLAY=" + display_->Name()},
        "KD5510_");
    ASSERT_TRUE(tool.Start(KD5510EFUSE_PATH, {}, options));
    window = screen_->WaitForWindow(tmpl.caption);
    ASSERT_NE(window, 0u) << testing::ReadBytes(dir.File("tool.err"));
    const auto traced = testing::WaitForTrace(Trace(), [this](const WindowTraceView& t) {
      return t.client.has_value() && t.controls.size() == tmpl.items.size();
    });
    ASSERT_TRUE(traced.has_value()) << testing::ReadBytes(Trace());
    layout = *traced;
    const auto where = screen_->Geometry(window);
    ASSERT_TRUE(where.has_value());
    origin = *where;
    ASSERT_TRUE(input().Focus(window));
  }

  fs::path Trace() const { return dir.File("window.trace"); }
  testing::XInput input() const { return testing::XInput(display_->Name()); }
  testing::XScreen& screen() { return *screen_; }

  // Dialog units to pixels edge by edge, with the window's base units.
  ScreenRect ToPixels(int x, int y, int cx, int cy) const {
    const auto round = [](int units, int base, int div) { return (units * base + div / 2) / div; };
    const int left = round(x, layout.baseX, 4), top = round(y, layout.baseY, 8);
    return {left, top, round(x + cx, layout.baseX, 4) - left, round(y + cy, layout.baseY, 8) - top};
  }
  const mfc::DialogItemTemplate& Item(int id) const {
    for (const auto& item : tmpl.items) {
      if (item.id == id) return item;
    }
    throw std::runtime_error("no control " + std::to_string(id));
  }
  // The control's rectangle on the screen, as the template places it.
  ScreenRect OnScreen(int id) const {
    const auto& item = Item(id);
    ScreenRect r = ToPixels(item.x, item.y, item.cx, item.cy);
    r.x += origin.x;
    r.y += origin.y;
    return r;
  }
  bool ClickOn(int id) {
    const ScreenRect r = OnScreen(id);
    return input().Click(r.x + r.width / 2, r.y + r.height / 2);
  }
  // The text of an edit, as a person selecting it all for pasting gets it.
  std::optional<std::string> FieldText(int id) {
    if (!ClickOn(id) || !input().Key("ctrl+a")) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return screen().SelectedText();
  }
  std::vector<std::string> LogLines() const {
    std::vector<std::string> lines;
    std::istringstream log(testing::ReadBytes(dir.File("log.txt")));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
  }
  bool WaitLogLines(size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (LogLines().size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }
  // Waits up to 20 s for the result picture to show the pass picture,
  // centred in its control; the pixels that still differ at the end.
  int WaitForPassPicture() {
    const Image pass = ReadBitmapFile(fs::path(KD_SHELL_PICTURES) / "pass.bmp");
    const ScreenRect area = OnScreen(IDC_RESULT_PICTURE);
    const int w = std::min(pass.width, area.width), h = std::min(pass.height, area.height);
    const ScreenRect shown{area.x + (area.width - w) / 2, area.y + (area.height - h) / 2, w, h};
    const int fromX = (pass.width - w) / 2, fromY = (pass.height - h) / 2;
    int differing = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (differing != 0 && std::chrono::steady_clock::now() < deadline) {
      const ScreenPixels seen = screen().Capture(shown);
      if (seen.width != w) return w * h;
      differing = 0;
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
          if (seen.At(x, y) != (pass.At(fromX + x, fromY + y) & 0xFFFFFF)) ++differing;
        }
      }
      if (differing != 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return differing;
  }
  // A run of "Program" on the adapters listed, clicked, until the pass
  // picture shows it ended; the focus is left where the run left it.
  void RunToTheEnd() {
    ASSERT_TRUE(ClickOn(IDC_PROGRAM));
    ASSERT_TRUE(WaitLogLines(1)) << testing::ReadBytes(dir.File("tool.err"));
    ASSERT_EQ(WaitForPassPicture(), 0) << "the run did not end with the pass picture";
    // "Program" is enabled again before the picture is shown.
  }
  std::vector<std::string> Entries() const {
    const WindowTraceView trace = testing::ReadWindowTrace(Trace());
    auto it = trace.entries.find(IDC_DEVICE_LIST);
    return it == trace.entries.end() ? std::vector<std::string>{} : it->second;
  }
  bool WaitEntries(size_t count) const {
    return testing::WaitForTrace(Trace(), [count](const WindowTraceView& t) {
             auto it = t.entries.find(IDC_DEVICE_LIST);
             return it != t.entries.end() && it->second.size() == count;
           }).has_value();
  }

  static inline std::unique_ptr<testing::VirtualDisplay> display_;
  static inline std::string skip_;

  testing::TempDir dir{testing::WorkingDirectory::kInside};
  testing::HostProcess host;
  testing::ChildProcess tool;  // declared after the host: ends first
  std::unique_ptr<testing::XScreen> screen_;
  const mfc::DialogTemplate tmpl = MakeEfuseDialogTemplate();
  XWindowId window = 0;
  WindowTraceView layout;
  ScreenRect origin;
};

TEST_F(WindowTest, ClientAreaControlsCaptionAndIconFollowTheProgram) {
  // With an adapter listed every control is shown (none, and the picture hides).
  ASSERT_TRUE(host.Start(1));
  OpenWindow(host.DeviceDir());
  // Base units of an 8-point face; the client area is the template's size.
  EXPECT_GE(layout.baseX, 5);
  EXPECT_LE(layout.baseX, 9);
  EXPECT_GE(layout.baseY, 11);
  EXPECT_LE(layout.baseY, 18);
  const ScreenRect client = ToPixels(0, 0, tmpl.cx, tmpl.cy);
  EXPECT_NEAR(origin.width, client.width, 1);
  EXPECT_NEAR(origin.height, client.height, 1);

  // Every control where its dialog units put it, within a pixel; a combo
  // box's template height is its dropped-down list, the field keeps its own.
  ASSERT_EQ(layout.controls.size(), tmpl.items.size());
  for (size_t k = 0; k < tmpl.items.size(); ++k) {
    const auto& item = tmpl.items[k];
    const auto& placed = layout.controls[k];
    const std::string what = "control " + std::to_string(k) + " \"" + item.text + "\"";
    ASSERT_EQ(placed.id, item.id) << what;
    ASSERT_TRUE(placed.shown) << what;
    const ScreenRect want = ToPixels(item.x, item.y, item.cx, item.cy);
    EXPECT_NEAR(placed.rect.x, want.x, 1) << what;
    EXPECT_NEAR(placed.rect.y, want.y, 1) << what;
    EXPECT_NEAR(placed.rect.width, want.width, 1) << what;
    if (item.cls == mfc::ControlClass::ComboBox) {
      EXPECT_GT(placed.rect.height, 0) << what;
      EXPECT_LE(placed.rect.height, want.height) << what;
    } else {
      EXPECT_NEAR(placed.rect.height, want.height, 1) << what;
    }
  }

  // The caption, and the program's icon for the window manager, pixel for pixel.
  EXPECT_EQ(screen().Name(window), "KD5510Efuse V1.4.0");
  const Image icon = ReadIconFile(fs::path(KD_SHELL_PICTURES) / "kd5510efuse.ico");
  const std::vector<std::uint32_t> icons = screen().Cardinals(window, "_NET_WM_ICON");
  bool found = false;
  for (size_t at = 0; at + 2 <= icons.size(); at += 2 + static_cast<size_t>(icons[at]) * icons[at + 1]) {
    if (static_cast<int>(icons[at]) != icon.width || static_cast<int>(icons[at + 1]) != icon.height) continue;
    found = true;
    int differing = 0;
    for (int p = 0; p < icon.width * icon.height; ++p) {
      const std::uint32_t want = icon.argb[static_cast<size_t>(p)];
      const std::uint32_t got = icons[at + 2 + static_cast<size_t>(p)];
      // Fully transparent pixels carry no colour.
      if ((want >> 24) == 0 ? (got >> 24) != 0 : got != want) ++differing;
    }
    EXPECT_EQ(differing, 0);
  }
  EXPECT_TRUE(found) << "no " << icon.width << "x" << icon.height << " icon among " << icons.size() << " items";
}

TEST_F(WindowTest, SearchListsTheAdaptersAndARunOnSelectAllBurnsThem) {
  testing::WriteBytes(dir.File("MPConf.ini"), kSettings);
  ASSERT_TRUE(host.Start(2));
  OpenWindow(host.DeviceDir());
  ASSERT_TRUE(WaitEntries(3));
  const size_t searchesBefore = testing::ReadBytes(Trace()).size();
  ASSERT_TRUE(ClickOn(IDC_SEARCH));
  // The search rebuilt the list: the same adapters again.
  ASSERT_TRUE(testing::WaitForTrace(Trace(), [&](const WindowTraceView&) {
                return testing::ReadBytes(Trace()).size() > searchesBefore;
              }).has_value());
  ASSERT_TRUE(WaitEntries(3));
  const std::vector<std::string> entries = Entries();
  EXPECT_EQ(entries[0], "Select All");

  ASSERT_TRUE(ClickOn(IDC_PROGRAM));
  ASSERT_TRUE(WaitLogLines(2)) << testing::ReadBytes(dir.File("tool.err"));

  // The pass picture, centred in its control, pixel for pixel.
  EXPECT_EQ(WaitForPassPicture(), 0) << "pixels unlike the pass picture";

  // The MAC field counted up past both, and each got its line.
  EXPECT_EQ(FieldText(IDC_MAC), "0A1B2C3D4E03");
  const std::vector<std::string> lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string mac = "0A1B2C3D4E0" + std::to_string(k + 1);
    EXPECT_EQ(lines[k].size(), 19u + 3 + 12 + 2 + 7 + 1) << lines[k];
    EXPECT_EQ(lines[k].substr(19), "   " + mac + "  SUCCESS\r") << lines[k];
    ASSERT_EQ(HexDigits(DecodeEfuseConfig(host.EfuseState(static_cast<unsigned>(k))).mac), mac);
  }
}

TEST_F(WindowTest, RefusedVendorIdIsARealBoxAndProgramStaysEnabled) {
  testing::WriteBytes(dir.File("MPConf.ini"), kSettings);
  ASSERT_TRUE(host.Start(1));
  OpenWindow(host.DeviceDir());
  ASSERT_TRUE(WaitEntries(2));
  // Typed as an operator does: into the MAC field, Tab to the next field in
  // template order (the vendor ID), over its text, Enter for the default button.
  ASSERT_TRUE(ClickOn(IDC_MAC));
  ASSERT_TRUE(input().Key("Tab"));
  ASSERT_TRUE(input().Key("ctrl+a"));
  ASSERT_TRUE(input().Type("0bda"));
  ASSERT_TRUE(input().Key("Return"));

  for (const char* dismiss : {"Return", "Escape"}) {
    const XWindowId box = screen().WaitForWindow(kAppName, window);
    ASSERT_NE(box, 0u) << "no box owned by the window";
    const auto trace = testing::WaitForTrace(Trace(), [](const WindowTraceView& t) { return !t.boxes.empty(); });
    ASSERT_TRUE(trace.has_value());
    EXPECT_EQ(trace->boxes.back(), kAppName + "|Wrong Vendor ID");
    ASSERT_TRUE(input().Focus(box));
    ASSERT_TRUE(input().Key(dismiss));
    ASSERT_TRUE(screen().WaitGone(box)) << dismiss;
    if (std::string(dismiss) == "Return") {
      // "Program" still takes a click: the same box again.
      ASSERT_TRUE(input().Focus(window));
      ASSERT_TRUE(ClickOn(IDC_PROGRAM));
    }
  }
  // The field takes no more than an address's 12 digits.
  ASSERT_TRUE(input().Focus(window));
  ASSERT_TRUE(ClickOn(IDC_MAC));
  ASSERT_TRUE(input().Key("ctrl+a"));
  ASSERT_TRUE(input().Type("0A1B2C3D4E0199"));
  EXPECT_EQ(FieldText(IDC_MAC), "0A1B2C3D4E01");

  const auto trace = testing::ReadWindowTrace(Trace());
  EXPECT_EQ(trace.boxes.size(), 2u);
  EXPECT_EQ(trace.answers, (std::vector<int>{IDOK, IDOK}));
  // Nothing was burned or logged.
  EXPECT_FALSE(fs::exists(dir.File("log.txt")));
  for (uint8_t b : host.EfuseState(0)) ASSERT_EQ(b, 0xFF);
  EXPECT_TRUE(tool.Running());
}

TEST_F(WindowTest, CloseRequestDuringARunStopsItWithinTheGraceAndTheWindowGoes) {
  constexpr unsigned kChips = 4;
  testing::WriteBytes(dir.File("MPConf.ini"), kSettings);
  testing::HostStart start;
  start.chips = kChips;
  start.usbLatencyUs = 10000;  // each burn takes most of a second
  ASSERT_TRUE(host.Start(start));
  OpenWindow(host.DeviceDir());
  ASSERT_TRUE(WaitEntries(kChips + 1));
  ASSERT_TRUE(ClickOn(IDC_PROGRAM));
  ASSERT_TRUE(WaitLogLines(1));

  // The close box, as a window manager reports it.
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(screen().SendCloseRequest(window));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(screen().Geometry(window).has_value()) << "gone before the grace was up";
  ASSERT_TRUE(screen().WaitGone(window, std::chrono::seconds(20)));
  const auto took = std::chrono::steady_clock::now() - asked;
  EXPECT_EQ(tool.Wait(), 0) << testing::ReadBytes(dir.File("tool.err"));
  // The grace, then the stopped run's last adapter: far less than the run.
  EXPECT_LT(took, std::chrono::seconds(10));

  // Whole lines only, each for a chip that holds its address; the chips
  // after them untouched.
  const std::vector<std::string> lines = LogLines();
  ASSERT_GE(lines.size(), 1u);
  ASSERT_LT(lines.size(), kChips) << "the run was not stopped";
  for (size_t k = 0; k < lines.size(); ++k) {
    const std::string mac = "0A1B2C3D4E0" + std::to_string(k + 1);
    EXPECT_EQ(lines[k].substr(19), "   " + mac + "  SUCCESS\r") << lines[k];
    EXPECT_EQ(HexDigits(DecodeEfuseConfig(host.EfuseState(static_cast<unsigned>(k))).mac), mac);
  }
  for (size_t k = lines.size(); k < kChips; ++k) {
    for (uint8_t b : host.EfuseState(static_cast<unsigned>(k))) ASSERT_EQ(b, 0xFF) << "chip " << k;
  }
  // The settings go on from the last address burned.
  const std::string next = "mac=0A1B2C3D4E0" + std::to_string(lines.size() + 1) + "\r\n";
  EXPECT_NE(testing::ReadBytes(dir.File("MPConf.ini")).find(next), std::string::npos)
      << testing::ReadBytes(dir.File("MPConf.ini"));
}

// Escape is the dialog's cancel whatever has the focus: after a run, whose
// "Program" was disabled under the focus and enabled again, a real Escape
// closes the window as "Exit" does.
TEST_F(WindowTest, EscapeAfterARunClosesTheWindow) {
  testing::WriteBytes(dir.File("MPConf.ini"), kSettings);
  ASSERT_TRUE(host.Start(1));
  OpenWindow(host.DeviceDir());
  ASSERT_TRUE(WaitEntries(2));
  RunToTheEnd();
  ASSERT_TRUE(input().Key("Escape"));
  ASSERT_TRUE(screen().WaitGone(window, std::chrono::seconds(10))) << "Escape left the window open";
  EXPECT_EQ(tool.Wait(), 0) << testing::ReadBytes(dir.File("tool.err"));
  EXPECT_EQ(LogLines().size(), 1u);
}

// An open drop-down list takes Escape and only closes; the next Escape,
// in the device list's field, closes the window.
TEST_F(WindowTest, EscapeInAnOpenDropDownListClosesOnlyTheList) {
  testing::WriteBytes(dir.File("MPConf.ini"), kSettings);
  ASSERT_TRUE(host.Start(1));
  OpenWindow(host.DeviceDir());
  ASSERT_TRUE(WaitEntries(2));
  RunToTheEnd();
  // The list's button at the right end of its field.
  int fieldHeight = 0;
  for (const auto& placed : layout.controls) {
    if (placed.id == IDC_DEVICE_LIST) fieldHeight = placed.rect.height;
  }
  ASSERT_GT(fieldHeight, 0);
  const ScreenRect list = OnScreen(IDC_DEVICE_LIST);
  const size_t windowsBefore = screen().TopLevels().size();
  ASSERT_TRUE(input().Click(list.x + list.width - fieldHeight / 2, list.y + fieldHeight / 2));
  const auto opened = [&] { return screen().TopLevels().size() > windowsBefore; };
  for (int k = 0; k < 100 && !opened(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(opened()) << "the drop-down list did not open";

  ASSERT_TRUE(input().Key("Escape"));
  for (int k = 0; k < 100 && opened(); ++k) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(opened()) << "Escape left the list open";
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // longer than a run's grace
  ASSERT_TRUE(screen().Geometry(window).has_value()) << "Escape in the open list closed the window";
  EXPECT_TRUE(tool.Running());

  ASSERT_TRUE(input().Key("Escape"));
  ASSERT_TRUE(screen().WaitGone(window, std::chrono::seconds(10))) << "Escape left the window open";
  EXPECT_EQ(tool.Wait(), 0) << testing::ReadBytes(dir.File("tool.err"));
}

TEST_F(WindowTest, UnpluggingAnAdapterDropsItFromTheList) {
  ASSERT_TRUE(host.Start(2));
  OpenWindow(host.DeviceDir());
  ASSERT_TRUE(WaitEntries(3));
  const std::vector<std::string> before = Entries();
  ASSERT_TRUE(host.Ctl({"unplug", "1"}));
  ASSERT_TRUE(WaitEntries(2)) << testing::ReadBytes(Trace());
  EXPECT_EQ(Entries(), (std::vector<std::string>{before[0], before[1]}));
  ASSERT_TRUE(host.Ctl({"plug", "1"}));
  ASSERT_TRUE(WaitEntries(3)) << testing::ReadBytes(Trace()) << host.Log();
}

// Without a screen there is no window: one line, pointing to the commands.
TEST(WindowWithoutDisplay, ExitsTwoWithOneLinePointingToHelp) {
  for (const std::string display : {"", ":4093"}) {
    std::vector<std::string> added;
    if (!display.empty()) added.push_back("DISPLAY=" + display);
    const testing::ProcessResult r =
        testing::RunProgram(KD5510EFUSE_PATH, {}, testing::EnvironmentWith(added, "DISPLAY"));
    EXPECT_EQ(r.code, 2) << display;
    EXPECT_EQ(r.out, "");
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
    EXPECT_EQ(r.err.rfind("kd5510efuse: no display for the window (", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("'kd5510efuse --help'"), std::string::npos) << r.err;
  }
}

// The object the window's start runs: the one application, whose help
// command reaches the platform's help.
TEST(WindowApplication, IsTheProgramsOneApplicationAndTakesTheHelpCommand) {
  CKD5510EfuseApp app;
  EXPECT_EQ(AfxGetApp(), &app);
  EXPECT_TRUE(app.m_bResourceSmartUpdate);
  EXPECT_TRUE(app.OnCmdMsg(ID_HELP, 0));
  EXPECT_FALSE(app.OnCmdMsg(IDC_PROGRAM, 0));
}

}  // namespace
}  // namespace kd5510
