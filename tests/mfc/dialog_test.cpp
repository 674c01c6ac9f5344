// The dialog framework on the headless screen: data exchange and
// validation, the controls, keyboard handling, message boxes, pictures and
// the icon, and template checks.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/mfc/running_dialog.h"
#include "tests/mfc/test_images.h"
#include "tests/support/process/temp_dir.h"

namespace mfc_test {
namespace {

using kd5510::mfc::DialogView;
using kd5510::mfc::ResourceKind;
using kd5510::mfc::ResourceRegistry;

// The control is read through the driver's view and used without a null check, so id must belong
// to a control of the test dialog.
UINT LimitOf(RunningDialog& run, int id) {
  return run.driver().Read([id](const DialogView& v) { return v.Control(id)->textLimit; });
}

TEST(DataExchangeTest, FieldsReachTheControlsAndComeBack) {
  // The fields are filled before the dialog is shown and reach the controls with its first
  // exchange. m_mode is an index into the radio group: 0 is kModeA, 1 is kModeB.
  RunningDialog run([](CTestDlg& d) {
    d.m_name = "Ann";
    d.m_check = 1;
    d.m_code = "7";
    d.m_message = "line1\r\nline2";
    d.m_mode = 1;
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(drv.Text(kName), "Ann");
  EXPECT_EQ(drv.Check(kCheck), BST_CHECKED);
  EXPECT_EQ(drv.Text(kCode), "7");
  EXPECT_EQ(drv.Text(kMessage), "line1\r\nline2");
  EXPECT_EQ(drv.Check(kModeA), BST_UNCHECKED);
  EXPECT_EQ(drv.Check(kModeB), BST_CHECKED);
  // The limits became typing limits; the first tab stop has the focus.
  EXPECT_EQ(LimitOf(run, kName), 5u);
  EXPECT_EQ(LimitOf(run, kCode), 3u);
  EXPECT_EQ(drv.FocusId(), kGo);

  // Typing replaces "Ann" and obeys the limit of 5, so "Bobby123" ends as "Bobby" and the later
  // exchange has nothing to complain about.
  ASSERT_TRUE(drv.TypeText(kName, "Bobby123"));
  ASSERT_TRUE(drv.Click(kCheck));
  ASSERT_TRUE(drv.SetText(kCode, "42"));
  ASSERT_TRUE(drv.Click(kModeA));
  // The handler of this button reads the controls back into the fields and leaves the result in
  // lastExchange. The fields checked at the end get their values here, since leaving with kExit
  // cancels the dialog.
  ASSERT_TRUE(drv.Click(kGo));
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(drv.Text(kName), "Bobby");
  EXPECT_EQ(drv.Check(kModeA), BST_CHECKED);
  EXPECT_EQ(drv.Check(kModeB), BST_UNCHECKED);
  EXPECT_EQ(run.dlg.lastModeId.load(), static_cast<UINT>(kModeA));
  EXPECT_EQ(run.dlg.lastExchange.load(), TRUE);
  EXPECT_TRUE(drv.MessageBoxes().empty());

  ASSERT_TRUE(drv.Click(kExit));
  // The plain fields are looked at only after Finish, when the dialog is over and no longer
  // changes them. Values the test reads while it runs, such as lastExchange, are atomic.
  EXPECT_EQ(run.Finish(), IDCANCEL);
  EXPECT_EQ(run.dlg.m_name, "Bobby");
  EXPECT_EQ(run.dlg.m_check, 0);
  EXPECT_EQ(run.dlg.m_code, "42");
  EXPECT_EQ(run.dlg.m_message, "line1\r\nline2");
  EXPECT_EQ(run.dlg.m_mode, 0);
}

// One row gives the two texts to set, the warning they must cause, the id of the control that gets
// the focus, and the state of the first three fields afterwards.
struct OverLongCase {
  const char* name;
  const char* code;
  const char* warning;
  int focus;
  // Fields after the failed exchange.
  const char* nameAfter;
  int checkAfter;
  const char* codeAfter;
};

class OverLongFieldTest : public ::testing::TestWithParam<OverLongCase> {};

TEST_P(OverLongFieldTest, WarnsMovesTheFocusAndStopsTheExchangeThere) {
  const OverLongCase& c = GetParam();
  // These starting values differ from everything set in the controls later, so a field the
  // exchange did not reach can be recognised by its old value.
  RunningDialog run([](CTestDlg& d) {
    d.m_code = "x";
    d.m_message = "before";
    d.m_mode = 1;
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  // Texts set as a program does, past the typing limits.
  drv.SetText(kName, c.name);
  drv.SetText(kCode, c.code);
  drv.Click(kCheck);
  drv.SetText(kMessage, "after");
  drv.Click(kModeA);
  drv.Click(kGo);
  ASSERT_TRUE(drv.WaitIdle());

  EXPECT_EQ(run.dlg.lastExchange.load(), FALSE);
  const auto boxes = drv.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, c.warning);
  EXPECT_EQ(boxes[0].caption, "KDTest");
  // type holds button and icon bits together; the mask leaves just the icon part to compare.
  EXPECT_EQ(boxes[0].type & MB_ICONMASK, MB_ICONEXCLAMATION);
  // No answer was queued, so the box is answered with its first button, here the only one.
  EXPECT_EQ(boxes[0].answer, IDOK);
  EXPECT_EQ(boxes[0].owner, drv.Dialog());
  EXPECT_EQ(drv.FocusId(), c.focus);

  drv.Click(kExit);
  ASSERT_EQ(run.Finish(), IDCANCEL);
  // A text is stored in its field before its length is checked, so the field that fails holds the
  // overlong text while those after it keep their old values.
  EXPECT_EQ(run.dlg.m_name, c.nameAfter);
  EXPECT_EQ(run.dlg.m_check, c.checkAfter);
  EXPECT_EQ(run.dlg.m_code, c.codeAfter);
  // Later steps never ran.
  EXPECT_EQ(run.dlg.m_message, "before");
  EXPECT_EQ(run.dlg.m_mode, 1);
}

// The exchange goes name, check, code, message, mode. In the first row the 7-character name fails
// at once, so check stays 0 and code "x". In the second "Abe" passes, check becomes 1, and "1234"
// is stored and then fails against the limit of 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, OverLongFieldTest,
    ::testing::Values(
        OverLongCase{"ABCDEFG", "12", "Enter no more than 5 characters.", kName, "ABCDEFG", 0, "x"},
        OverLongCase{"Abe", "1234", "Enter no more than 3 characters.", kCode, "Abe", 1, "1234"}));

TEST(DataExchangeTest, CheckOutOfRangeBecomesClearAndNoRadioReadsMinusOne) {
  RunningDialog run([](CTestDlg& d) {
    // 7 is no check state, so the box is shown clear. The exchange on kGo then reads that clear
    // box, and the field ends as 0 instead of keeping 7.
    d.m_check = 7;
    // -1 stands for no radio button chosen, in both directions: none is checked at the start, and
    // reading the group back gives -1 again.
    d.m_mode = -1;
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(drv.Check(kCheck), BST_UNCHECKED);
  EXPECT_EQ(drv.Check(kModeA), BST_UNCHECKED);
  EXPECT_EQ(drv.Check(kModeB), BST_UNCHECKED);
  drv.Click(kGo);
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(run.dlg.lastExchange.load(), TRUE);
  drv.Click(kExit);
  ASSERT_EQ(run.Finish(), IDCANCEL);
  EXPECT_EQ(run.dlg.m_check, 0);
  EXPECT_EQ(run.dlg.m_mode, -1);
}

TEST(ControlsTest, ComboBoxKeepsEntriesSelectionAndEditText) {
  // Filled by the click handler on the dialog thread and read by the test after WaitIdle, which
  // keeps the two from using it at the same time.
  struct Seen {
    int count = 0, missing = 0, badInsert = 0;
    CString second;
  } seen;
  RunningDialog run([&seen](CTestDlg& d) {
    d.onGo = [&seen](CTestDlg& dlg) {
      // goClicks is already raised when onGo runs: the first click sees 1 and fills the list, the
      // second sees 2 and only empties it.
      if (dlg.goClicks > 1) {
        dlg.m_list.ResetContent();
        return;
      }
      dlg.m_list.ResetContent();
      dlg.m_list.AddString("001122334455");
      dlg.m_list.AddString("AABBCCDDEEFF");
      // Inserting at 0 moves the two added entries up by one, so position 2 now holds
      // "AABBCCDDEEFF", the text fetched below.
      dlg.m_list.InsertString(0, "Select All");
      dlg.m_list.SetCurSel(0);
      seen.count = dlg.m_list.GetCount();
      dlg.m_list.GetLBText(2, seen.second);
      // Three entries occupy positions 0 to 2. Asking for the length at 5 and inserting at 9 must
      // both give CB_ERR, and the failed insert must leave the list as it was.
      seen.missing = dlg.m_list.GetLBTextLen(5);
      seen.badInsert = dlg.m_list.InsertString(9, "x");
    };
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  drv.Click(kGo);
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(seen.count, 3);
  EXPECT_EQ(seen.second, "AABBCCDDEEFF");
  EXPECT_EQ(seen.missing, CB_ERR);
  EXPECT_EQ(seen.badInsert, CB_ERR);
  EXPECT_EQ(drv.Entries(kList),
            (std::vector<std::string>{"Select All", "001122334455", "AABBCCDDEEFF"}));
  EXPECT_EQ(drv.Selection(kList), 0);
  EXPECT_EQ(drv.Text(kList), "Select All");

  drv.SelectEntry(kList, 2);
  drv.SelectEntry(kList, 3);  // no such entry: nothing happens
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(drv.Selection(kList), 2);
  EXPECT_EQ(drv.Text(kList), "AABBCCDDEEFF");
  // One notification in all: SetCurSel in the handler causes none, choosing entry 2 causes one,
  // and the missing entry 3 none.
  EXPECT_EQ(run.dlg.selectionChanges.load(), 1);

  drv.Click(kGo);
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_TRUE(drv.Entries(kList).empty());
  EXPECT_EQ(drv.Selection(kList), CB_ERR);
  // Emptying the list also clears the edit part, which still showed the chosen entry before the
  // click.
  EXPECT_EQ(drv.Text(kList), "");
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
  // With its window gone the list has no selection, never position 0.
  EXPECT_EQ(run.dlg.m_list.GetCurSel(), CB_ERR);
  EXPECT_EQ(run.dlg.m_list.GetLBTextLen(0), CB_ERR);
}

TEST(KeyboardTest, EnterClicksTheDefaultButtonOnlyWhileItIsEnabled) {
  RunningDialog run;
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  drv.PressEnter();
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(run.dlg.goClicks.load(), 1);

  // From the test's thread: carried out on the dialog thread.
  HWND go = GetDlgItem(drv.Dialog(), kGo);
  ASSERT_NE(go, nullptr);
  // EnableWindow returns whether the window was disabled before the call: FALSE here, and TRUE
  // when the button is enabled again below.
  EXPECT_FALSE(EnableWindow(go, FALSE));
  // The focus moves off the disabled button into the edit field, so Enter has to look for the
  // default button. Neither Enter nor a direct click may then raise the count.
  SetFocus(GetDlgItem(drv.Dialog(), kName));
  drv.PressEnter();
  drv.Click(kGo);
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(run.dlg.goClicks.load(), 1);
  EXPECT_FALSE(drv.Enabled(kGo));

  EXPECT_TRUE(EnableWindow(go, TRUE));
  drv.PressEnter();  // from the edit field
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(run.dlg.goClicks.load(), 2);
  drv.PressEscape();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

TEST(KeyboardTest, EveryWayOfClosingEndsWithCancel) {
  // Each entry takes the driver of a fresh dialog and returns whether the action was carried out.
  // All three must end the dialog with the same result.
  const std::vector<std::function<bool(kd5510::mfc::DialogDriver&)>> ways = {
      [](auto& d) { return d.Close(); },
      [](auto& d) { return d.PressEscape(); },
      [](auto& d) { return d.Click(kExit); },
  };
  for (std::size_t i = 0; i < ways.size(); ++i) {
    RunningDialog run;
    ASSERT_TRUE(run.shown);
    ASSERT_TRUE(ways[i](run.driver()));
    EXPECT_TRUE(run.driver().WaitClosed()) << "way " << i;
    EXPECT_EQ(run.Finish(), IDCANCEL) << "way " << i;
  }
}

TEST(MessageMapTest, CommandsTheDialogDoesNotTakeGoToTheApplication) {
  RunningDialog run;
  ASSERT_TRUE(run.shown);
  // The application object is shared by the tests in this program, so the count is compared with
  // its value from before and not with 1.
  const int before = theTestApp.appCommands;
  // A posted message returns before it is handled, hence the WaitIdle before the counter is read.
  // SendMessage further down needs no such wait, as it returns with the handler's answer.
  PostMessage(run.driver().Dialog(), WM_COMMAND, kAppCommand, 0);
  ASSERT_TRUE(run.driver().WaitIdle());
  EXPECT_EQ(theTestApp.appCommands.load(), before + 1);
  EXPECT_EQ(theTestApp.appCommandThread.load(), run.driver().DialogThreadId());
  // A cross-thread ON_MESSAGE call comes back with the handler's result.
  EXPECT_EQ(SendMessage(run.driver().Dialog(), kUserCall, 21, 0), 42);
  // The dialog's own WindowProc sees a device change first.
  ASSERT_TRUE(run.driver().DeviceChange());
  ASSERT_TRUE(run.driver().WaitIdle());
  EXPECT_EQ(run.dlg.deviceChanges.load(), 1);
  EXPECT_EQ(run.driver().Text(kStatus), "1");
  run.driver().Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

TEST(MessageBoxTest, BoxesAreCapturedWithTheirAnswers) {
  int answers[3] = {};
  RunningDialog run([&answers](CTestDlg& d) {
    d.onGo = [&answers](CTestDlg&) {
      answers[0] = AfxMessageBox("Wrong Vendor ID");
      answers[1] = AfxMessageBox("Sure?", MB_OKCANCEL | MB_ICONQUESTION);
      answers[2] = AfxMessageBox("Again?", MB_YESNO);
    };
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  // Answers are used up in the order queued, so they must be in place before the click. The first
  // box takes IDOK, the second IDCANCEL, and the third finds the queue empty.
  drv.QueueMessageBoxAnswer(IDOK);
  drv.QueueMessageBoxAnswer(IDCANCEL);
  drv.Click(kGo);
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_EQ(answers[0], IDOK);
  EXPECT_EQ(answers[1], IDCANCEL);
  EXPECT_EQ(answers[2], IDYES);  // nothing queued: the first button
  const auto boxes = drv.MessageBoxes();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_EQ(boxes[0].text, "Wrong Vendor ID");
  // AfxMessageBox is given no caption, so the box carries the application's name.
  EXPECT_EQ(boxes[0].caption, "KDTest");
  EXPECT_EQ(boxes[0].type, MB_OK);
  EXPECT_EQ(boxes[1].type, MB_OKCANCEL | MB_ICONQUESTION);
  EXPECT_EQ(boxes[2].answer, IDYES);
  for (const auto& box : boxes) EXPECT_EQ(box.threadId, drv.DialogThreadId());
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

class PictureTest : public ::testing::Test {
 protected:
  // Sets up two bitmaps that load, 150 from memory and 151 from a file, and two that do not: 152
  // breaks off after four bytes and 153 names a file that is not there. Registering the bad ones
  // succeeds; it is loading that fails.
  void SetUp() override {
    const auto cross = MakeBitmapFile(250, 250, 24);
    std::ofstream(dir_ / "fail.bmp", std::ios::binary)
        .write(reinterpret_cast<const char*>(cross.data()), static_cast<std::streamsize>(cross.size()));
    auto& registry = ResourceRegistry::Instance();
    registry.AddBytes(ResourceKind::Bitmap, 150, MakeBitmapFile(255, 250, 24));
    registry.AddFile(ResourceKind::Bitmap, 151, (dir_ / "fail.bmp").string());
    registry.AddBytes(ResourceKind::Bitmap, 152, {'B', 'M', 0, 0});
    registry.AddFile(ResourceKind::Bitmap, 153, (dir_ / "missing.bmp").string());
  }
  void TearDown() override {
    auto& registry = ResourceRegistry::Instance();
    // The registry is shared by the whole process, so entries left behind would be seen by later
    // tests.
    for (UINT id : {150u, 151u, 152u, 153u}) registry.Remove(ResourceKind::Bitmap, id);
  }
  // Must stay above dir_: members are initialised in the order they are declared, and dir_ takes
  // its path from this one.
  kd5510::testing::TempDir temp_;
  const std::filesystem::path dir_ = temp_.Path();
};

TEST_F(PictureTest, StaticShowsTheLoadedBitmapUntilHidden) {
  // Atomic because the test changes it between clicks while the click handler reads it on the
  // dialog thread.
  std::atomic<UINT> want{150};
  std::vector<BOOL> deletedOld;
  RunningDialog run([&](CTestDlg& d) {
    d.onGo = [&](CTestDlg& dlg) {
      dlg.m_picture.ShowWindow(SW_SHOWNORMAL);
      // The style has to be set before SetBitmap, since a static without SS_BITMAP refuses an
      // image, as the label does at the end of this test.
      dlg.m_picture.ModifyStyle(0, SS_BITMAP | SS_CENTERIMAGE);
      HBITMAP bitmap = LoadBitmap(AfxGetInstanceHandle(), MAKEINTRESOURCE(want.load()));
      // SetBitmap hands back the bitmap shown before, null on the first click. From then on the
      // handler owns it and may delete it, as the control no longer uses it.
      HBITMAP old = dlg.m_picture.SetBitmap(bitmap);
      if (old != nullptr) deletedOld.push_back(DeleteObject(old));
    };
  });
  ASSERT_TRUE(run.shown);
  auto& drv = run.driver();
  EXPECT_FALSE(drv.Picture(kPicture).has_value());

  drv.Click(kGo);
  ASSERT_TRUE(drv.WaitIdle());
  auto shown = drv.Picture(kPicture);
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->resourceId, 150u);
  EXPECT_EQ(shown->image.width, 255);
  EXPECT_EQ(shown->image.height, 250);
  EXPECT_EQ(shown->image.bitsPerPixel, 24);
  // 0x20E is SS_BITMAP (0x00E) together with SS_CENTERIMAGE (0x200). Comparing the masked value
  // with the whole constant makes sure that no bit of either is lacking.
  EXPECT_EQ(run.driver().Read([](const DialogView& v) { return v.Control(kPicture)->style; }) & 0x20Eu,
            0x20Eu);

  want = 151;
  drv.Click(kGo);
  ASSERT_TRUE(drv.WaitIdle());
  ASSERT_TRUE(drv.Picture(kPicture).has_value());
  EXPECT_EQ(drv.Picture(kPicture)->resourceId, 151u);
  // Two clicks but one deletion: the first found no earlier bitmap, and the second deleted 150
  // once 151 had taken its place.
  EXPECT_EQ(deletedOld, std::vector<BOOL>{TRUE});

  // The bitmap on screen cannot be deleted from under the control.
  HBITMAP current = run.dlg.m_picture.GetBitmap();
  ASSERT_NE(current, nullptr);
  EXPECT_FALSE(DeleteObject(current));
  EXPECT_EQ(drv.Picture(kPicture)->resourceId, 151u);

  run.dlg.m_picture.ShowWindow(SW_HIDE);
  EXPECT_FALSE(drv.Picture(kPicture).has_value());

  // A static that is not a picture refuses an image.
  HWND label = GetDlgItem(drv.Dialog(), kStatus);
  HBITMAP other = LoadBitmap(AfxGetInstanceHandle(), MAKEINTRESOURCE(150));
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(SendMessage(label, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(other)), 0);
  EXPECT_FALSE(run.driver().Read([](const DialogView& v) { return v.Control(kStatus)->bitmap; }));
  // The label did not take the bitmap, so it still belongs to the test, and deleting it must
  // succeed where deleting the one on screen failed.
  EXPECT_TRUE(DeleteObject(other));
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
}

TEST_F(PictureTest, MissingOrBrokenResourcesDoNotLoad) {
  EXPECT_EQ(LoadBitmap(AfxGetInstanceHandle(), MAKEINTRESOURCE(152)), nullptr);  // malformed
  EXPECT_EQ(LoadBitmap(AfxGetInstanceHandle(), MAKEINTRESOURCE(153)), nullptr);  // no file
  EXPECT_EQ(LoadBitmap(AfxGetInstanceHandle(), MAKEINTRESOURCE(999)), nullptr);  // not registered
  // 151 was registered while its file existed. That it no longer loads shows that the file is read
  // at each load and not kept from registration.
  std::filesystem::remove(dir_ / "fail.bmp");
  EXPECT_EQ(LoadBitmap(AfxGetInstanceHandle(), MAKEINTRESOURCE(151)), nullptr);
  EXPECT_FALSE(DeleteObject(nullptr));
}

TEST(IconTest, MinimizedDialogPaintsItsIconCentred) {
  // The icon has to be registered before the dialog is set up, because the setup function already
  // loads it. It carries a 16 and a 32 pixel image, and the dialog's big icon must use the larger.
  ResourceRegistry::Instance().AddBytes(ResourceKind::Icon, kIconId, MakeIconFile({16, 32}));
  RunningDialog run([](CTestDlg& d) { d.m_hIcon = AfxGetApp()->LoadIcon(kIconId); });
  ASSERT_TRUE(run.shown);
  ASSERT_NE(run.dlg.m_hIcon, nullptr);
  auto& drv = run.driver();
  ASSERT_TRUE(drv.WaitIdle());
  auto icons = drv.Read([](const DialogView& v) {
    return std::make_pair(v.Dialog()->bigIcon, v.Dialog()->smallIcon);
  });
  ASSERT_TRUE(icons.first && icons.second);
  EXPECT_EQ(icons.first->resourceId, kIconId);
  EXPECT_EQ(icons.first->image.width, 32);
  EXPECT_EQ(icons.second->resourceId, kIconId);

  drv.Minimize();
  ASSERT_TRUE(drv.WaitIdle());
  auto painted = drv.Read([](const DialogView& v) { return v.Dialog()->painted; });
  ASSERT_EQ(painted.size(), 1u);
  // Client area 200 x 120 dialog units = 300 x 195 pixels.
  EXPECT_EQ(painted[0].iconResource, kIconId);
  // 200 units * 1.5 = 300 pixels and 120 * 1.625 = 195. With integer division x is 269 / 2 = 134
  // and y is 164 / 2 = 82; the added 1 rounds an odd remainder up.
  EXPECT_EQ(painted[0].x, (300 - 32 + 1) / 2);
  EXPECT_EQ(painted[0].y, (195 - 32 + 1) / 2);

  drv.Restore();
  ASSERT_TRUE(drv.WaitIdle());
  EXPECT_TRUE(drv.Read([](const DialogView& v) { return v.Dialog()->painted.empty(); }));
  // While minimized the system asks a window for its icon with this message; the dialog must
  // answer with the very handle kept in m_hIcon.
  EXPECT_EQ(reinterpret_cast<HICON>(SendMessage(drv.Dialog(), WM_QUERYDRAGICON)), run.dlg.m_hIcon);
  drv.Close();
  EXPECT_EQ(run.Finish(), IDCANCEL);
  ResourceRegistry::Instance().Remove(ResourceKind::Icon, kIconId);
}

TEST(DialogTemplateTest, UnusableTemplatesAreRefused) {
  using kd5510::mfc::DialogTemplate;
  // Each entry breaks one rule in an otherwise good template. The items are addressed by position,
  // so the indices depend on the item order in MakeTestTemplate.
  const std::vector<std::pair<const char*, std::function<void(DialogTemplate&)>>> cases = {
      {"id used twice", [](DialogTemplate& t) { t.items[3].id = kGo; }},
      {"two default buttons", [](DialogTemplate& t) { t.items[1].style |= BS_DEFPUSHBUTTON; }},
      {"unknown button style", [](DialogTemplate& t) { t.items[0].style |= 0xC; }},
      {"negative size", [](DialogTemplate& t) { t.items[4].cx = -1; }},
      {"combo without list", [](DialogTemplate& t) { t.items[6].style &= ~CBS_DROPDOWN; }},
  };
  // The untouched template must pass first; otherwise a refusal below could come from the base
  // template and not from the change under test.
  EXPECT_EQ(kd5510::mfc::ValidateDialogTemplate(MakeTestTemplate()), "");
  for (const auto& [name, spoil] : cases) {
    DialogTemplate t = MakeTestTemplate();
    spoil(t);
    EXPECT_NE(kd5510::mfc::ValidateDialogTemplate(t), "") << name;
    // The registry takes a bad template without complaint, and each round puts its own under the
    // same id. The refusal comes from DoModal, which returns -1 without running a dialog.
    ResourceRegistry::Instance().AddDialog(kTestDialogId + 1, t);
    CDialog dlg(kTestDialogId + 1);
    EXPECT_EQ(dlg.DoModal(), -1) << name;
  }
  ResourceRegistry::Instance().RemoveDialog(kTestDialogId + 1);
  // Nothing was registered under this id, and a template that cannot be found gives the same -1 as
  // an unusable one.
  CDialog missing(kTestDialogId + 2);
  EXPECT_EQ(missing.DoModal(), -1);
}

}  // namespace
}  // namespace mfc_test
