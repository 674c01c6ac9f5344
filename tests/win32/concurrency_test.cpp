/*
 * Runs the Win32-style calls from several threads at once and counts whatever goes wrong. The
 * device tests answer requests from an in-process echo server, so a request's own input tells
 * which reply belongs to it. The file and profile tests work on names relative to the fixture's
 * temporary directory. Worker threads mostly record trouble in atomics, and the main thread joins
 * them before it checks the totals.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "common/control_codes.h"
#include "platform/win32/win32.h"
#include "tests/support/endpoint/endpoint_server.h"
#include "tests/support/process/files.h"
#include "tests/support/process/temp_dir.h"

namespace kd5510 {
namespace {

using testing::EndpointReply;
using testing::EndpointRequest;
using testing::EndpointServer;
using testing::ReadBytes;
using testing::ReplyBytes;
using testing::TempDir;

HANDLE OpenDevice() {
  return CreateFileA("\\\\.\\KDUSBNET00", GENERIC_READ | GENERIC_WRITE,
                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

class Concurrency : public ::testing::Test {
 protected:
  // Members are built before this body runs, so dir already has a path here. The variable has to
  // be set before a test opens a device.
  Concurrency() { setenv("KD5510_DEVICE_DIR", dir.Path().c_str(), 1); }
  ~Concurrency() override { unsetenv("KD5510_DEVICE_DIR"); }

  // Echoes each request's 4 input bytes back as its output, after yielding
  // so that threads get the chance to cross.
  void ServeEcho() {
    server = std::make_unique<EndpointServer>(
        dir.File("KDUSBNET00").string(), [](const EndpointRequest& request) {
          std::this_thread::yield();
          return EndpointReply{ReplyBytes(STATUS_SUCCESS, 4, request.input())};
        });
  }

  TempDir dir{testing::WorkingDirectory::kInside};
  // Declared after dir, so it is destroyed first, while dir still exists.
  std::unique_ptr<EndpointServer> server;
};

TEST_F(Concurrency, ThreadsSharingOneHandleEachGetTheirOwnReplies) {
  ServeEcho();
  HANDLE shared = OpenDevice();
  ASSERT_NE(shared, INVALID_HANDLE_VALUE);
  HANDLE own = OpenDevice();
  ASSERT_NE(own, INVALID_HANDLE_VALUE);
  constexpr uint32_t REQUESTS = 300;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (uint32_t t = 0; t < 4; ++t) {
    // Threads 0 to 2 share one handle and thread 3 has its own, so replies could cross within a
    // connection as well as between two.
    HANDLE handle = t == 3 ? own : shared;
    threads.emplace_back([&, t, handle] {
      for (uint32_t i = 0; i < REQUESTS; ++i) {
        // The thread number sits in the top byte and the request number below it: thread 2,
        // request 5 sends 0x02000005. With i under 300 the parts never overlap, so no two requests
        // carry the same token and a misdelivered reply shows up as a mismatch.
        uint32_t token = (t << 24) | i;
        uint32_t answer = 0;
        DWORD returned = 0;
        if (!DeviceIoControl(handle, IOCTL_READ_EFUSE, &token, 4, &answer, 4, &returned,
                             nullptr) ||
            answer != token) {
          ++mismatches;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_TRUE(CloseHandle(shared));
  EXPECT_TRUE(CloseHandle(own));
}

TEST_F(Concurrency, ClosingAHandleWhileAnotherThreadUsesItIsSafe) {
  ServeEcho();
  for (int round = 0; round < 20; ++round) {
    HANDLE handle = OpenDevice();
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    std::atomic<bool> unexpected{false};
    std::thread user([&] {
      for (int i = 0; i < 50; ++i) {
        uint32_t value = 7;
        DWORD returned = 0;
        // Once the handle is closed, ERROR_INVALID_HANDLE is the one failure accepted. A request
        // may also succeed if it gets in before the close.
        if (!DeviceIoControl(handle, IOCTL_READ_EFUSE, &value, 4, &value, 4, &returned,
                             nullptr) &&
            GetLastError() != ERROR_INVALID_HANDLE) {
          unexpected = true;
        }
      }
    });
    // Gives the user thread a chance to start, so that over 20 rounds the close can fall before,
    // between or during its requests.
    std::this_thread::yield();
    EXPECT_TRUE(CloseHandle(handle));
    // The lambda refers to handle and unexpected by reference, so the thread must end before the
    // round's locals do.
    user.join();
    EXPECT_FALSE(unexpected.load());
  }
}

TEST_F(Concurrency, ShareModeZeroHasOneHolderAtATime) {
  std::atomic<int> holders{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> opened{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        HANDLE file = CreateFileA(".\\log.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
          // Being shut out by the current holder is expected. Any other open error is added to
          // overlaps too, so the final zero check covers both.
          if (GetLastError() != ERROR_SHARING_VIOLATION) ++overlaps;
          continue;
        }
        ++opened;
        if (++holders > 1) ++overlaps;
        std::this_thread::yield();
        // The count drops while the file is still held. After CloseHandle another thread could
        // open it and raise holders to 2 without any real overlap.
        --holders;
        CloseHandle(file);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Without this, the test would pass even if every open had been refused.
  EXPECT_GT(opened.load(), 0);
}

TEST_F(Concurrency, ReadersNeverSeeAHalfWrittenProfile) {
  const std::string a(3000, 'a');
  const std::string b(3000, 'b');
  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "mac", a.c_str(), ".\\MPConf.ini"));
  // The complete files are captured as references, so the comparison does not depend on how the
  // profile is laid out. Both values have 3000 characters, so a size check alone could not tell a
  // mixture from a whole file.
  const std::string fileA = ReadBytes(dir.File("MPConf.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("CFG", "mac", b.c_str(), ".\\MPConf.ini"));
  const std::string fileB = ReadBytes(dir.File("MPConf.ini"));

  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!done) {
      std::string seen = ReadBytes(dir.File("MPConf.ini"));
      // An empty, shortened or mixed file matches neither reference and counts as torn.
      if (seen != fileA && seen != fileB) ++torn;
    }
  });
  for (int i = 0; i < 200; ++i) {
    WritePrivateProfileStringA("CFG", "mac", (i % 2 ? a : b).c_str(), ".\\MPConf.ini");
  }
  // The reader loops until it sees this flag, so it must be set before the join.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
}

TEST_F(Concurrency, SimultaneousWritersLoseNoKey) {
  std::vector<std::thread> writers;
  for (int t = 0; t < 2; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < 40; ++i) {
        std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
        // Both threads add different keys to the same section of the same file, 80 in all. If an
        // update worked from a stale copy of the file, it would drop a key the other thread had
        // just added.
        WritePrivateProfileStringA("CFG", key.c_str(), "1", ".\\MPConf.ini");
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (int t = 0; t < 2; ++t) {
    for (int i = 0; i < 40; ++i) {
      std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
      // The default of 0 differs from the stored 1, so a lost key cannot pass as present.
      EXPECT_EQ(GetPrivateProfileIntA("CFG", key.c_str(), 0, ".\\MPConf.ini"), 1u) << key;
    }
  }
}

}  // namespace
}  // namespace kd5510
