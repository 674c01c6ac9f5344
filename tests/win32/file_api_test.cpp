/*
 * Pins down how the Win32-style file calls behave on real files: opening, sharing, moving through
 * a file, closing, and the names that are accepted. Each fixture test works in a fresh temporary
 * directory, which is also the working directory. A file opened as ".\\name" can therefore be
 * prepared and inspected through dir.File without going through the calls under test. Errors are
 * read with GetLastError straight after the call they belong to, because a later call may replace
 * them.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/win32/win32.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::WriteBytes;

constexpr DWORD READ_WRITE = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD SHARED = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Access defaults to reading and writing. Tests ask for GENERIC_READ alone where write access
// could itself affect the result.
HANDLE Open(const char* name, DWORD share, DWORD disposition, DWORD access = READ_WRITE) {
  return CreateFileA(name, access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Files : public ::testing::Test {
 protected:
  TempDir dir{testing::WorkingDirectory::kInside};
};

TEST_F(Files, DispositionsCreateOpenAndTruncateAsAsked) {
  struct Case {
    DWORD disposition;
    bool fileBefore;
    bool opens;
    // Checked after successful opens too: OPEN_ALWAYS and CREATE_ALWAYS succeed on an existing
    // file but report ERROR_ALREADY_EXISTS, which is how a caller learns that the file was there
    // before.
    DWORD error;
    const char* contentAfter;  // null: no file
  } cases[] = {
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "disposition " << c.disposition << " file "
                                      << c.fileBefore);
    // Each row starts without the file, whatever the previous one left behind. Removing a file
    // that does not exist is no error here.
    std::filesystem::remove(dir.File("f.bin"));
    if (c.fileBefore) WriteBytes(dir.File("f.bin"), "old");
    HANDLE handle = Open(".\\f.bin", 0, c.disposition);
    // Comes before the other checks so that no further call can change the error first.
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(handle != INVALID_HANDLE_VALUE, c.opens);
    if (handle != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(handle));
    }
    EXPECT_EQ(std::filesystem::exists(dir.File("f.bin")), c.contentAfter != nullptr);
    if (c.contentAfter) {
      EXPECT_EQ(ReadBytes(dir.File("f.bin")), c.contentAfter);
    }
  }
}

TEST_F(Files, ShareModeZeroExcludesEveryOtherOpener) {
  WriteBytes(dir.File("log.txt"), "kept");
  HANDLE first = Open(".\\log.txt", 0, OPEN_ALWAYS);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);

  // The first holder's zero share mode decides, so all 12 combinations fail whatever the newcomer
  // is willing to share. CREATE_ALWAYS and TRUNCATE_EXISTING are included because they would empty
  // the file if truncation came before the sharing check.
  for (DWORD share : {DWORD{0}, DWORD{FILE_SHARE_READ}, SHARED}) {
    for (DWORD disposition : {OPEN_ALWAYS, OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING}) {
      EXPECT_EQ(Open(".\\log.txt", share, disposition), INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    }
  }
  EXPECT_EQ(ReadBytes(dir.File("log.txt")), "kept");  // no excluded opener truncated it

  ASSERT_TRUE(CloseHandle(first));
  HANDLE second = Open(".\\log.txt", 0, OPEN_ALWAYS);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(second));
}

TEST_F(Files, SharingOpenersCoexistButKeepAnExclusiveOneOut) {
  HANDLE a = Open(".\\img.iso", SHARED, OPEN_ALWAYS);
  HANDLE b = Open(".\\img.iso", FILE_SHARE_READ, OPEN_EXISTING, GENERIC_READ);
  ASSERT_NE(a, INVALID_HANDLE_VALUE);
  ASSERT_NE(b, INVALID_HANDLE_VALUE);
  // The rule also works the other way round: asking for exclusive use fails while others hold the
  // file, even though those holders agreed to share.
  EXPECT_EQ(Open(".\\img.iso", 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_TRUE(CloseHandle(a));
  EXPECT_TRUE(CloseHandle(b));
}

TEST_F(Files, ReadSizeSeekWriteAndCut) {
  WriteBytes(dir.File("image.iso"), "0123456789");
  HANDLE file = Open(".\\image.iso", 0, OPEN_EXISTING);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);

  // Starts at 99 so that the 0 checked below must have been written by the call.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(file, &high), 10u);
  EXPECT_EQ(high, 0u);
  EXPECT_EQ(GetFileSize(file, nullptr), 10u);

  char buffer[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(file, buffer, 4, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "0123");
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));  // stops at the end
  EXPECT_EQ(std::string(buffer, got), "456789");
  // At the end of the file a read still succeeds and reports 0 bytes, so callers must look at the
  // count to notice the end.
  ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);

  LONG moveHigh = 0;
  // The new position is returned, here 10. Writing "ab" there makes the file 12 bytes long and
  // leaves the position at 12.
  EXPECT_EQ(SetFilePointer(file, 0, &moveHigh, FILE_END), 10u);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(file, "ab", 2, &put, nullptr));
  EXPECT_EQ(put, 2u);
  // 12 - 3 = 9. Without a high part the distance is a signed 32-bit number, so it can go
  // backwards.
  EXPECT_EQ(SetFilePointer(file, -3, nullptr, FILE_CURRENT), 9u);
  EXPECT_EQ(GetLastError(), NO_ERROR);
  // Cuts at the current position, 9, which removes '9', 'a' and 'b' and leaves "012345678".
  ASSERT_TRUE(SetEndOfFile(file));
  // A target before the start of the file is refused with an error of its own.
  EXPECT_EQ(SetFilePointer(file, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadBytes(dir.File("image.iso")), "012345678");
}

TEST_F(Files, HandlesAreRefusedAfterClose) {
  HANDLE file = Open(".\\x", 0, OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(file));
  // A second close must fail cleanly and not act on some other open handle.
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  DWORD got = 0;
  char byte = 0;
  EXPECT_FALSE(ReadFile(file, &byte, 1, &got, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
  EXPECT_FALSE(CloseHandle(nullptr));

  // A new handle never takes a closed one's value.
  HANDLE again = Open(".\\x", 0, OPEN_ALWAYS);
  // If values were reused, a stale copy of the old handle would silently reach the newly opened
  // file.
  EXPECT_NE(again, file);
  EXPECT_TRUE(CloseHandle(again));
}

TEST_F(Files, NamesThisSystemCannotReachAreRefused) {
  // A drive path, a network share, a device prefix with no name, device names holding a separator
  // or "..", and an empty name. OPEN_ALWAYS would create a file if one of them were accepted by
  // mistake, which the entry count at the end would show.
  for (const char* name : {"C:\\x.txt", "\\\\server\\share\\x", "\\\\.\\", "\\\\.\\a\\b",
                           "\\\\.\\..", ""}) {
    EXPECT_EQ(Open(name, 0, OPEN_ALWAYS), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
  }
  // A directory exists but cannot be opened as a file. Read access alone is asked for, so the
  // refusal does not come from wanting to write.
  EXPECT_EQ(Open(".", 0, OPEN_EXISTING, GENERIC_READ), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(testing::EntryCount(dir.Path()), 0u);
}

TEST_F(Files, BackslashNamesAreRelativeToTheWorkingDirectory) {
  std::filesystem::create_directory(dir.File("sub"));
  HANDLE file = Open(".\\sub\\n.txt", 0, CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(file));
  // Looks for the file inside sub, which shows that the backslash was taken as a separator and not
  // as part of a file name.
  EXPECT_TRUE(std::filesystem::exists(dir.File("sub/n.txt")));
}

TEST_F(Files, CurrentDirectoryFollowsTheBufferRules) {
  std::string expected = std::filesystem::current_path().string();
  char buffer[4096];
  // On success the returned length leaves out the terminator, while the size returned for a short
  // buffer includes it. A caller can tell the two apart by comparing the result with its buffer
  // size.
  DWORD length = GetCurrentDirectoryA(sizeof buffer, buffer);
  EXPECT_EQ(std::string(buffer, length), expected);
  EXPECT_EQ(buffer[length], '\0');

  // Too small, even by one: nothing copied, the size with terminator returned.
  char small[8] = "unset";
  EXPECT_EQ(GetCurrentDirectoryA(sizeof small, small), expected.size() + 1);
  EXPECT_STREQ(small, "unset");
  // The buffer length passed has room for the path but not its terminator: a 20-character path
  // needs 21, so passing 20 returns 21.
  EXPECT_EQ(GetCurrentDirectoryA(static_cast<DWORD>(expected.size()), buffer),
            expected.size() + 1);
  EXPECT_EQ(GetCurrentDirectoryA(0, nullptr), expected.size() + 1);
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_ACCESS_DENIED);
  // Starts at 1 so that ERROR_SUCCESS below must come from the new thread's own, still unset
  // error.
  DWORD seenByOther = 1;
  std::thread other([&] {
    seenByOther = GetLastError();
    SetLastError(ERROR_DISK_FULL);
  });
  other.join();
  EXPECT_EQ(seenByOther, ERROR_SUCCESS);
  // The other thread has set ERROR_DISK_FULL and ended by now, yet this thread still sees its own
  // value.
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace kd5510
