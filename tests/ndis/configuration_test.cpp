// Reading and writing the adapter's parameters through NDIS, over the key
// file: typing, missing keywords, network address forms, writes, the key's
// creation and the memory the reads hand out.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/kernel/testing/verifier_guard.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/miniport_host.h"
#include "platform/ndis/pool_tags.h"
#include "platform/ndis/registry_file.h"
#include "tests/ndis/test_miniport.h"
#include "tests/support/process/temp_dir.h"

namespace {

using kd5510::kernel::GetPoolUsage;
using kd5510::kernel::testing::VerifierGuard;
using kd5510::ndis::AdapterSetup;
using kd5510::ndis::MiniportAdapter;
using kd5510::ndis::MiniportHost;
using ndis_test::g_knobs;
using ndis_test::ReadFile;
using ndis_test::WriteFile;

// Wraps the text without copying it, so the text must outlive the result. Lengths are in bytes and
// leave out the terminator: u"10" gives 4. They are stored in a USHORT, which holds at most 32767
// characters' worth.
NDIS_STRING Counted(const std::u16string& text) {
  NDIS_STRING s;
  s.Buffer = const_cast<PWSTR>(text.data());
  s.Length = static_cast<USHORT>(text.size() * sizeof(WCHAR));
  s.MaximumLength = s.Length;
  return s;
}

// Goes by the byte length and not by a terminator, so a NUL inside the text would be kept and show
// up in a comparison.
std::u16string Text(const NDIS_STRING& s) {
  return std::u16string(s.Buffer, s.Length / sizeof(WCHAR));
}

// Turns the status that NDIS hands back through a pointer into a return value, so a call fits
// inside an EXPECT. The block left in `value` belongs to the configuration handle and must not be
// used after the handle is closed.
NDIS_STATUS Read(NDIS_HANDLE configuration, const std::u16string& keyword,
                 NDIS_PARAMETER_TYPE type, PNDIS_CONFIGURATION_PARAMETER* value) {
  NDIS_STRING name = Counted(keyword);
  NDIS_STATUS status;
  NdisReadConfiguration(&status, value, configuration, &name, type);
  return status;
}

// Writes one string value through an open handle. Both counted strings point into the caller's
// arguments, which stay alive for the whole call even when they are temporaries.
NDIS_STATUS WriteString(NDIS_HANDLE configuration, const std::u16string& keyword,
                        const std::u16string& text) {
  NDIS_STRING name = Counted(keyword);
  NDIS_CONFIGURATION_PARAMETER value;
  value.ParameterType = NdisParameterString;
  value.ParameterData.StringData = Counted(text);
  NDIS_STATUS status;
  NdisWriteConfiguration(&status, configuration, &name, &value);
  return status;
}

// Gives each test its own directory and key file, and runs test code at the one point where a
// configuration context exists: inside the miniport's Initialize. InInitialize drives a full load,
// start, halt and unload; WithConfiguration adds opening and closing a handle around the body.
class ConfigurationTest : public ::testing::Test {
 protected:
  // The knobs are global, so what an earlier test set must go first. The directory is made here
  // because many tests write the key file themselves before an adapter is started.
  ConfigurationTest() {
    g_knobs.Reset();
    path_ = kd5510::ndis::RegistryFilePath(dir_.Path().string(), 0);
    std::filesystem::create_directories(dir_.Path() / "registry");
  }

  // Starts an adapter whose Initialize runs `body` with its configuration
  // context, then halts it. Returns what AddAdapter returned.
  NDIS_STATUS InInitialize(std::function<NDIS_STATUS(NDIS_HANDLE)> body,
                           bool createMissingKey = true) {
    // The host calls Initialize by way of the driver entry and has no argument for test code, so
    // the body travels through the global knobs.
    g_knobs.DuringInitialize = std::move(body);
    MiniportHost host;
    EXPECT_EQ(host.Load(ndis_test::TestDriverEntry, ndis_test::kTestDriverName), STATUS_SUCCESS);
    AdapterSetup setup;
    setup.RegistryFile = path_;
    setup.Defaults = ndis_test::TestDefaults();
    setup.CreateMissingKey = createMissingKey;
    MiniportAdapter* adapter = nullptr;
    NDIS_STATUS status = host.AddAdapter(setup, &adapter);
    // A failed start leaves the pointer null and there is nothing to halt. An adapter that did
    // start is halted before the unload.
    if (adapter != nullptr) host.HaltAdapter(adapter);
    EXPECT_TRUE(host.Unload());
    return status;
  }

  // Runs `body` with an open configuration handle inside Initialize; it
  // also gets the configuration context, to open more handles.
  void WithConfiguration(const std::function<void(NDIS_HANDLE, NDIS_HANDLE)>& body) {
    // The lambda returns a value, and the ASSERT macros work only in functions returning void.
    // That is why a failed open is reported with EXPECT and then returned by hand, which also
    // makes the start fail.
    NDIS_STATUS started = InInitialize([&](NDIS_HANDLE context) {
      NDIS_STATUS status;
      NDIS_HANDLE configuration = nullptr;
      NdisOpenConfiguration(&status, &configuration, context);
      EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
      if (status != NDIS_STATUS_SUCCESS) return status;
      body(configuration, context);
      // An ASSERT that fails inside the body leaves only the body, so the handle is still closed
      // here.
      NdisCloseConfiguration(configuration);
      return NDIS_STATUS_SUCCESS;
    });
    EXPECT_EQ(started, NDIS_STATUS_SUCCESS);
  }

  // Declared first, so it is constructed before the other members and destroyed after them.
  VerifierGuard guard_;
  kd5510::testing::TempDir dir_;
  std::string path_;
};

// One raw value and what a read of it must give. Got, Number and String count only when Status is
// success; String is used when Got is a string and Number otherwise.
struct TypingCase {
  const char* Raw;
  NDIS_PARAMETER_TYPE Asked;
  NDIS_STATUS Status;
  NDIS_PARAMETER_TYPE Got;
  ULONG Number;
  const char16_t* String;
};

// The asked type decides how plain digits are read: "10" is 10 as an integer and 16 as a hex
// integer. A well-formed "dword:" value carries its own type, so 0000000A comes back as the
// integer 10 even when a string is asked for, while "dword:xyz" stays plain text. 4294967295 is
// the largest number that fits; one more fails. The smiley takes four bytes in UTF-8 and two units
// in UTF-16, and the byte C3 followed by "(" is not valid UTF-8.
TEST_F(ConfigurationTest, ValuesAreTypedAsAsked) {
  const TypingCase cases[] = {
      {"10", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 10, nullptr},
      {"10", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, NdisParameterHexInteger, 16, nullptr},
      {"dword:0000000A", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 10,
       nullptr},
      {"dword:0000000A", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 10,
       nullptr},
      {"dword:0000000A", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterInteger, 10,
       nullptr},
      {"4095", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, 4095, nullptr},
      {"4294967295", NdisParameterInteger, NDIS_STATUS_SUCCESS, NdisParameterInteger, ~0u,
       nullptr},
      {"ffffFFFF", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, NdisParameterHexInteger, ~0u,
       nullptr},
      {"4294967296", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, nullptr},
      {"100000000", NdisParameterHexInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, nullptr},
      {"1a", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, nullptr},
      {"0x10", NdisParameterHexInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, nullptr},
      {"-1", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, nullptr},
      {"", NdisParameterInteger, NDIS_STATUS_FAILURE, NdisParameterInteger, 0, nullptr},
      {"Fast Ethernet", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterString, 0,
       u"Fast Ethernet"},
      {"dword:xyz", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterString, 0,
       u"dword:xyz"},
      {"", NdisParameterString, NDIS_STATUS_SUCCESS, NdisParameterString, 0, u""},
      {"Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80", NdisParameterString, NDIS_STATUS_SUCCESS,
       NdisParameterString, 0, u"Gr\u00FC\u00DF \U0001F600"},
      {"bad \xC3(", NdisParameterString, NDIS_STATUS_FAILURE, NdisParameterString, 0, nullptr},
      {"1", NdisParameterMultiString, NDIS_STATUS_NOT_SUPPORTED, NdisParameterString, 0, nullptr},
      {"1", NdisParameterBinary, NDIS_STATUS_NOT_SUPPORTED, NdisParameterString, 0, nullptr},
  };
  WithConfiguration([&](NDIS_HANDLE configuration, NDIS_HANDLE) {
    for (const TypingCase& c : cases) {
      SCOPED_TRACE(std::string("value '") + c.Raw + "' asked as " + std::to_string(c.Asked));
      // The file is rewritten while the handle stays open, so the cases also depend on each read
      // looking at the file as it is now and not as it was at opening.
      WriteFile(path_, std::string("[Parameters]\nSetting=") + c.Raw + "\n");
      PNDIS_CONFIGURATION_PARAMETER value = nullptr;
      // Must be an ASSERT: the lines below follow the pointer, which is null after a failed read.
      ASSERT_EQ(Read(configuration, u"Setting", c.Asked, &value), c.Status);
      if (c.Status != NDIS_STATUS_SUCCESS) {
        EXPECT_EQ(value, nullptr);
        continue;
      }
      ASSERT_NE(value, nullptr);
      EXPECT_EQ(value->ParameterType, c.Got);
      if (c.Got == NdisParameterString) {
        EXPECT_EQ(Text(value->ParameterData.StringData), c.String);
        // Terminated too, for callers that treat it as a C string.
        EXPECT_EQ(value->ParameterData.StringData.Buffer[std::u16string(c.String).size()], 0);
      } else {
        EXPECT_EQ(value->ParameterData.IntegerData, c.Number);
      }
    }
  });
}

// The value 10 is asked for as hex, hence 16. VLAN_ID does exist, but in another section, and
// FlowControl is nowhere in the file, so both must fail in the same way.
TEST_F(ConfigurationTest, KeywordsMatchWithoutCaseAndMissingOnesFail) {
  WriteFile(path_, "[Parameters]\nConnectionType=10\n[Other]\nVLAN_ID=5\n");
  WithConfiguration([&](NDIS_HANDLE configuration, NDIS_HANDLE) {
    PNDIS_CONFIGURATION_PARAMETER value = nullptr;
    ASSERT_EQ(Read(configuration, u"CONNECTIONTYPE", NdisParameterHexInteger, &value),
              NDIS_STATUS_SUCCESS);
    EXPECT_EQ(value->ParameterData.IntegerData, 16u);
    // Only [Parameters] counts.
    EXPECT_EQ(Read(configuration, u"VLAN_ID", NdisParameterInteger, &value), NDIS_STATUS_FAILURE);
    // The pointer still held the block from the first read, so null here shows that a failed read
    // clears it.
    EXPECT_EQ(value, nullptr);
    EXPECT_EQ(Read(configuration, u"FlowControl", NdisParameterHexInteger, &value),
              NDIS_STATUS_FAILURE);
  });
}

// Two hex digits make a byte, so 11 or 13 digits fail. Dashes or colons are accepted if the same
// one stands between all the bytes: mixing them, using one just once or ending with one is
// refused. Blanks around the address are accepted but blanks inside it are not.
TEST_F(ConfigurationTest, NetworkAddressForms) {
  const struct {
    const char* Raw;
    bool Accepted;
    std::vector<UCHAR> Bytes;
  } cases[] = {
      {"02AABBCCDDEE", true, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
      {"000c0e071b21", true, {0x00, 0x0C, 0x0E, 0x07, 0x1B, 0x21}},
      {"02-AA-BB-CC-DD-EE", true, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
      {"02:aa:bb:cc:dd:ee", true, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
      {"  02AABBCCDDEE  ", true, {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
      // Another whole number of bytes parses; the driver judges the length.
      {"0011223344", true, {0x00, 0x11, 0x22, 0x33, 0x44}},
      {"02AABBCCDDE", false, {}},
      {"02AABBCCDDEEF", false, {}},
      {"02-AA:BB-CC-DD-EE", false, {}},
      {"02-AABBCCDDEE", false, {}},
      {"02-AA-BB-CC-DD-EE-", false, {}},
      {"02 AA BB CC DD EE", false, {}},
      {"02AABBCCDDEG", false, {}},
      {"0x02AABBCCDDEE", false, {}},
      {"", false, {}},
      {"dword:00000001", false, {}},
      {"00112233445566778899AABBCCDDEEFF00", false, {}},  // 17 bytes
  };
  WithConfiguration([&](NDIS_HANDLE configuration, NDIS_HANDLE) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Raw);
      WriteFile(path_, std::string("[Parameters]\nNetworkAddress=") + c.Raw + "\n");
      NDIS_STATUS status;
      PVOID address = nullptr;
      // Starts at a value no case expects, so the zero checked after a refusal must have been
      // written by the call.
      UINT length = 99;
      NdisReadNetworkAddress(&status, &address, &length, configuration);
      if (!c.Accepted) {
        EXPECT_EQ(status, NDIS_STATUS_FAILURE);
        EXPECT_EQ(address, nullptr);
        EXPECT_EQ(length, 0u);
        continue;
      }
      ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
      // Checked before the bytes are copied, because the copy below reads as many bytes as this
      // length says.
      ASSERT_EQ(length, c.Bytes.size());
      EXPECT_EQ(std::vector<UCHAR>(static_cast<UCHAR*>(address),
                                   static_cast<UCHAR*>(address) + length),
                c.Bytes);
    }
    // With no NetworkAddress line at all the read fails just as it does for a malformed one.
    WriteFile(path_, "[Parameters]\n");
    NDIS_STATUS status;
    PVOID address = nullptr;
    UINT length = 0;
    NdisReadNetworkAddress(&status, &address, &length, configuration);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  });
}

// The [Other] section has a NetworkAddress of its own, which must be neither read nor changed.
// Comparing the whole file also shows that the comment, the blank line and the order of the lines
// survive both writes.
TEST_F(ConfigurationTest, WriteReplacesOrAddsOneLineAndIsSeenAtOnce) {
  const std::string before =
      "; adapter 0\n[Parameters]\nFlowControl=3\nConnectionType=0\n\n[Other]\nNetworkAddress=zz\n";
  WriteFile(path_, before);
  WithConfiguration([&](NDIS_HANDLE reader, NDIS_HANDLE context) {
    // A second handle writes while the first is open, as the address store
    // does; the first sees the value at once.
    NDIS_STATUS status;
    NDIS_HANDLE writer = nullptr;
    NdisOpenConfiguration(&status, &writer, context);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    // [Parameters] has no such line yet, so one is added after the section's last setting, ahead
    // of the blank line that separates the sections.
    EXPECT_EQ(WriteString(writer, u"NetworkAddress", u"000c0e071b21"), NDIS_STATUS_SUCCESS);
    NdisCloseConfiguration(writer);
    EXPECT_EQ(ReadFile(path_),
              "; adapter 0\n[Parameters]\nFlowControl=3\nConnectionType=0\n"
              "NetworkAddress=000c0e071b21\n\n[Other]\nNetworkAddress=zz\n");

    PVOID address = nullptr;
    UINT length = 0;
    // This handle was opened before the write, yet it must return the new address.
    NdisReadNetworkAddress(&status, &address, &length, reader);
    ASSERT_EQ(status, NDIS_STATUS_SUCCESS);
    ASSERT_EQ(length, 6u);
    const UCHAR expected[] = {0x00, 0x0C, 0x0E, 0x07, 0x1B, 0x21};
    EXPECT_TRUE(NdisEqualMemory(address, expected, 6));

    // A second write replaces the line where it is.
    EXPECT_EQ(WriteString(reader, u"connectiontype", u"10"), NDIS_STATUS_SUCCESS);
    // The keyword is matched without regard to case, but the line takes the writer's spelling. It
    // keeps its place above NetworkAddress.
    EXPECT_EQ(ReadFile(path_),
              "; adapter 0\n[Parameters]\nFlowControl=3\nconnectiontype=10\n"
              "NetworkAddress=000c0e071b21\n\n[Other]\nNetworkAddress=zz\n");
  });
}

// Each refused string would damage the file or read back as something else. The line break would
// turn the rest of the text into a FlowControl setting of its own, "dword:00000001" would come
// back as the number 1, and an unpaired surrogate has no UTF-8 form.
TEST_F(ConfigurationTest, WritesTheFileCannotHoldAreRefusedAndChangeNothing) {
  const std::string before = "[Parameters]\nFlowControl=3\n";
  WriteFile(path_, before);
  WithConfiguration([&](NDIS_HANDLE configuration, NDIS_HANDLE) {
    // The NUL case passes its length of 5, since the constructor would otherwise stop at the NUL.
    // Its literal is split in two because "\011" in one piece would be read as a single octal
    // escape.
    const struct {
      const char* Name;
      std::u16string Keyword;
      std::u16string Text;
      NDIS_STATUS Status;
    } cases[] = {
        {"line break in text", u"NetworkAddress", u"00\nFlowControl=0", NDIS_STATUS_INVALID_DATA},
        {"NUL in text", std::u16string(u"NetworkAddress"), std::u16string(u"00\0" u"11", 5),
         NDIS_STATUS_INVALID_DATA},
        {"blank at the end", u"NetworkAddress", u"001122334455 ", NDIS_STATUS_INVALID_DATA},
        {"reads back as a number", u"NetworkAddress", u"dword:00000001",
         NDIS_STATUS_INVALID_DATA},
        {"equals sign in keyword", u"Flow=Control", u"1", NDIS_STATUS_INVALID_DATA},
        {"empty keyword", u"", u"1", NDIS_STATUS_INVALID_DATA},
        {"section-like keyword", u"[Parameters", u"1", NDIS_STATUS_INVALID_DATA},
        {"unpaired surrogate", u"NetworkAddress", std::u16string(1, char16_t(0xD800)),
         NDIS_STATUS_INVALID_DATA},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Name);
      EXPECT_EQ(WriteString(configuration, c.Keyword, c.Text), c.Status);
    }
    // Only string values are written.
    NDIS_STRING name = NDIS_STRING_CONST("FlowControl");
    NDIS_CONFIGURATION_PARAMETER number;
    number.ParameterType = NdisParameterInteger;
    // Differs from the 3 in the file, so a number written despite the refusal would show in the
    // final comparison.
    number.ParameterData.IntegerData = 0;
    NDIS_STATUS status;
    NdisWriteConfiguration(&status, configuration, &name, &number);
    EXPECT_EQ(status, NDIS_STATUS_NOT_SUPPORTED);
  });
  EXPECT_EQ(ReadFile(path_), before);
}

// A write that fails half way (here: the file size limit stops the
// temporary file) leaves the key exactly as it was and no stray file.
TEST_F(ConfigurationTest, FailedWriteLeavesTheKeyWhole) {
  const std::string before = kd5510::ndis::InstallationDefaultsText(ndis_test::TestDefaults());
  WriteFile(path_, before);
  WithConfiguration([&](NDIS_HANDLE configuration, NDIS_HANDLE) {
    struct sigaction ignore {}, previousAction{};
    // By default this signal ends the process. When it is ignored, a write past the limit returns
    // an error instead, which is the failure wanted here.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit{};
    getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit small = previousLimit;
    // Leaves room for the present text and 64 bytes more, so the added line of over 1000
    // characters cannot fit. Only the soft limit is lowered, which lets the process raise it again
    // afterwards.
    small.rlim_cur = before.size() + 64;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    NDIS_STATUS status = WriteString(configuration, u"Comment", std::u16string(1000, u'x'));

    // The limit and the signal action hold for the whole process, so both are put back before the
    // status is checked and anything else writes a file.
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousAction, nullptr);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  });
  EXPECT_EQ(ReadFile(path_), before);
  // The key file must be the only entry; a temporary file left behind would make it two.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.Path() / "registry"),
                          std::filesystem::directory_iterator()),
            1);
}

// No key file is written beforehand, so the values read must come from the defaults given in the
// setup. VLAN_ID and the network address are not among them, and reading those fails even though
// the key now exists.
TEST_F(ConfigurationTest, MissingKeyIsCreatedWithTheInstallationDefaults) {
  struct Reading {
    const char16_t* Keyword;
    NDIS_PARAMETER_TYPE Type;
    NDIS_STATUS Status;
    ULONG Value;
  };
  // Asked for as the driver asks for them.
  const Reading readings[] = {
      {u"TCPChecksumOffloadIPv4", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 3},
      {u"UDPChecksumOffloadIPv4", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 3},
      {u"TCPChecksumOffloadIPv6", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 3},
      {u"UDPChecksumOffloadIPv6", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 3},
      {u"IPChecksumOffloadIPv4", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 3},
      {u"WakeOnMagicPacket", NdisParameterInteger, NDIS_STATUS_SUCCESS, 1},
      {u"VLAN_ID", NdisParameterInteger, NDIS_STATUS_FAILURE, 0},
      {u"ConnectionType", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 0},
      {u"FlowControl", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 3},
      {u"WolLinkSpeed", NdisParameterHexInteger, NDIS_STATUS_SUCCESS, 0},
  };
  // Proves the starting point: the fixture makes the directory but not the file.
  ASSERT_FALSE(std::filesystem::exists(path_));
  WithConfiguration([&](NDIS_HANDLE configuration, NDIS_HANDLE) {
    for (const Reading& r : readings) {
      // Copies the keyword unit by unit into a narrow string for the trace, which works because
      // the keywords are plain ASCII.
      SCOPED_TRACE(std::string(r.Keyword, r.Keyword + std::char_traits<char16_t>::length(r.Keyword)));
      PNDIS_CONFIGURATION_PARAMETER value = nullptr;
      ASSERT_EQ(Read(configuration, r.Keyword, r.Type, &value), r.Status);
      if (r.Status == NDIS_STATUS_SUCCESS) {
        EXPECT_EQ(value->ParameterData.IntegerData, r.Value);
      }
    }
    NDIS_STATUS status;
    PVOID address = nullptr;
    UINT length = 0;
    NdisReadNetworkAddress(&status, &address, &length, configuration);
    EXPECT_EQ(status, NDIS_STATUS_FAILURE);
  });
  // Compares the whole text, so a setting missing from the table above is covered as well.
  EXPECT_EQ(ReadFile(path_), kd5510::ndis::InstallationDefaultsText(ndis_test::TestDefaults()));
}

TEST_F(ConfigurationTest, WithoutAKeyOpeningFails) {
  NDIS_STATUS opened = NDIS_STATUS_SUCCESS;
  NDIS_STATUS started = InInitialize(
      [&](NDIS_HANDLE context) {
        // Starts as something other than null, so the null checked below must have been set by the
        // failed open.
        NDIS_HANDLE configuration = reinterpret_cast<NDIS_HANDLE>(1);
        NdisOpenConfiguration(&opened, &configuration, context);
        EXPECT_EQ(configuration, nullptr);
        // Handing the failure back makes Initialize fail, and AddAdapter must then report the same
        // status.
        return opened;
      },
      /*createMissingKey=*/false);
  EXPECT_EQ(opened, NDIS_STATUS_FAILURE);
  EXPECT_EQ(started, NDIS_STATUS_FAILURE);
  // Neither the start nor the failed open may create the file when the setup says not to.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

// Uses InInitialize directly because the test has to close the handle itself and look at the pool
// both before and after.
TEST_F(ConfigurationTest, ReadMemoryBelongsToTheHandleUntilClose) {
  WriteFile(path_, "[Parameters]\nName=first\nOther=second\nNetworkAddress=02AABBCCDDEE\n");
  NDIS_STATUS started = InInitialize([&](NDIS_HANDLE context) {
    NDIS_STATUS status;
    NDIS_HANDLE configuration = nullptr;
    NdisOpenConfiguration(&status, &configuration, context);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    PNDIS_CONFIGURATION_PARAMETER first = nullptr;
    PNDIS_CONFIGURATION_PARAMETER second = nullptr;
    EXPECT_EQ(Read(configuration, u"Name", NdisParameterString, &first), NDIS_STATUS_SUCCESS);
    EXPECT_EQ(Read(configuration, u"Other", NdisParameterString, &second), NDIS_STATUS_SUCCESS);
    PVOID address = nullptr;
    UINT length = 0;
    NdisReadNetworkAddress(&status, &address, &length, configuration);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    // Each read has its own block; the earlier ones stay valid.
    EXPECT_EQ(Text(first->ParameterData.StringData), u"first");
    EXPECT_EQ(Text(second->ParameterData.StringData), u"second");
    // One block for the handle and one for each of the three reads.
    EXPECT_EQ(GetPoolUsage(kd5510::ndis::kConfigurationTag).Allocations, 4u);
    NdisCloseConfiguration(configuration);
    // Closing frees the reads along with the handle, so the caller frees nothing, and `first`,
    // `second` and `address` must not be used from here on.
    EXPECT_EQ(GetPoolUsage(kd5510::ndis::kConfigurationTag).Allocations, 0u);
    return NDIS_STATUS_SUCCESS;
  });
  EXPECT_EQ(started, NDIS_STATUS_SUCCESS);
}

// Lets one allocation fail at a time, first for the handle and then for a read, and expects the
// resources status rather than the plain failure that a missing value gives.
TEST_F(ConfigurationTest, OutOfMemoryIsResources) {
  WriteFile(path_, "[Parameters]\nName=first\n");
  NDIS_STATUS started = InInitialize([&](NDIS_HANDLE context) {
    NDIS_STATUS status;
    NDIS_HANDLE configuration = nullptr;
    kd5510::kernel::FailNthPoolAllocation(1, kd5510::ndis::kConfigurationTag);
    NdisOpenConfiguration(&status, &configuration, context);
    EXPECT_EQ(status, NDIS_STATUS_RESOURCES);
    // The injected failure hits a single allocation, so the same call now succeeds.
    NdisOpenConfiguration(&status, &configuration, context);
    EXPECT_EQ(status, NDIS_STATUS_SUCCESS);
    // Armed again only after the handle is open, so that the next allocation with this tag is the
    // one the read makes.
    kd5510::kernel::FailNthPoolAllocation(1, kd5510::ndis::kConfigurationTag);
    PNDIS_CONFIGURATION_PARAMETER value = nullptr;
    EXPECT_EQ(Read(configuration, u"Name", NdisParameterString, &value), NDIS_STATUS_RESOURCES);
    EXPECT_EQ(value, nullptr);
    // The failed read leaves the handle open, so it still has to be closed.
    NdisCloseConfiguration(configuration);
    return NDIS_STATUS_SUCCESS;
  });
  EXPECT_EQ(started, NDIS_STATUS_SUCCESS);
}

}  // namespace
