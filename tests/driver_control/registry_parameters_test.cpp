// The registry parameters and the two MAC addresses, through Initialize on
// the chip model with the adapter's registry key file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <optional>
#include <sstream>
#include <string>

#include "common/chip_access.h"
#include "driver/control/network_address.h"
#include "driver/control/pool_tags.h"
#include "driver/miniport/miniport.h"
#include "platform/ndis/installation_defaults.h"
#include "platform/ndis/registry_file.h"
#include "tests/support/driver/chip_bench.h"
#include "tests/support/driver/miniport_bench.h"

namespace {

using driver_test::ChipBench;
using driver_test::MiniportBench;
using kd5510::ndis::MiniportAdapter;
namespace kernel = kd5510::kernel;
namespace ndis = kd5510::ndis;

using Mac = std::array<uint8_t, 6>;

// 14 December 2023, 06:27:33 UTC; 07:27:33 at one hour east of UTC.
constexpr LONGLONG kFourteenDecember =
    kernel::kUnixEpochAsSystemTime + 1'702'535'253LL * kernel::kTicksPerSecond;

// Generated addresses are made from the local time, so both the system time and the offset have to
// be fixed. The offset is in seconds: 3600 turns 06:27:33 UTC into 07:27:33.
void UseFixedClock(LONGLONG systemTime = kFourteenDecember) {
  kernel::SetFakeSystemTime(systemTime);
  kernel::SetFakeLocalTimeOffset(3600);
}

// Reads exactly six bytes, so the pointer must lead to at least that many. The array it returns
// can be compared as a whole and stays valid after the adapter's context is gone.
Mac MacOf(const UCHAR* bytes) {
  Mac mac;
  std::copy(bytes, bytes + 6, mac.begin());
  return mac;
}

// Puts the address together from two registers, low byte first. For 11-22-33-44-55-66 the low
// register holds 0x44332211 and the lower half of the high one 0x6655; the upper half of the high
// register is ignored.
Mac ChipMac(ChipBench& bench) {
  const uint32_t low = bench.Chip().Register(kd5510::REG_MAC_LOW);
  const uint32_t high = bench.Chip().Register(kd5510::REG_MAC_HIGH);
  return {static_cast<uint8_t>(low), static_cast<uint8_t>(low >> 8),
          static_cast<uint8_t>(low >> 16), static_cast<uint8_t>(low >> 24),
          static_cast<uint8_t>(high), static_cast<uint8_t>(high >> 8)};
}

// The tests prepare a chip's key file first and call Add afterwards, because Initialize is what
// reads the key. Results are then checked in three places: the adapter context, the chip's address
// registers and the key file itself.
class RegistryParametersTest : public ::testing::Test {
 protected:
  // Chip N's key with the installation defaults, changed by `values`: a
  // value of nullopt removes the keyword.
  void PrepareKey(unsigned chip,
                  std::initializer_list<std::pair<const char*, std::optional<std::string>>> values) {
    const std::string path = driver_.RegistryFile(chip);
    ASSERT_EQ(ndis::EnsureRegistryKey(path, DriverInstallationDefaults()), NDIS_STATUS_SUCCESS);
    // Changes are applied one after another, each to the file as the previous one left it.
    // Removing a keyword that the defaults do not contain, such as VLAN_ID, is allowed and keeps
    // every line.
    for (const auto& [keyword, value] : values) {
      if (value) {
        ASSERT_EQ(ndis::UpdateRegistryValue(path, keyword, *value), NDIS_STATUS_SUCCESS);
        continue;
      }
      std::string contents;
      ASSERT_EQ(ndis::ReadRegistryFile(path, &contents), NDIS_STATUS_SUCCESS);
      std::string kept;
      std::istringstream lines(contents);
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind(std::string(keyword) + "=", 0) != 0) kept += line + "\n";
      }
      ASSERT_EQ(ndis::WriteRegistryFile(path, kept), NDIS_STATUS_SUCCESS);
    }
  }

  // A key file that cannot be read and a keyword that is not in it both give nullopt, so the
  // result can be compared directly with an optional expectation.
  std::optional<std::string> RegistryValue(unsigned chip, const char* keyword) {
    std::string contents;
    std::string value;
    if (ndis::ReadRegistryFile(driver_.RegistryFile(chip), &contents) != NDIS_STATUS_SUCCESS ||
        !ndis::FindRegistryValue(contents, keyword, &value)) {
      return std::nullopt;
    }
    return value;
  }

  // The driver is declared last and so destroyed first, while the chip and the guard still exist.
  kernel::testing::VerifierGuard guard_;
  ChipBench bench_;
  MiniportBench driver_;
};

struct TypingCase {
  const char* keyword;
  std::optional<std::string> value;
  // A pointer to member lets one loop check a different field of the context in each case.
  ULONG ADAPTER_CONTEXT::*field;
  ULONG expected;
};

TEST_F(RegistryParametersTest, KeywordsAreReadWithTheirTypes) {
  // The same text "10" gives 16 for ConnectionType but 10 for WakeOnMagicPacket, which shows the
  // base belongs to the keyword. For VLAN_ID, 4095 is the largest value taken over; 5000 and a
  // missing keyword both end as 4096, which is outside the 12-bit ID range and so cannot be
  // mistaken for a real ID. Zero is kept as given.
  const TypingCase cases[] = {
      // Hexadecimal keywords read a string as hexadecimal.
      {"ConnectionType", "10", &ADAPTER_CONTEXT::ConnectionType, 16},
      {"TCPChecksumOffloadIPv6", "2", &ADAPTER_CONTEXT::TCPChecksumOffloadIPv6, 2},
      // A numeric value is taken unchanged.
      {"ConnectionType", "dword:00000010", &ADAPTER_CONTEXT::ConnectionType, 16},
      // Decimal ones as decimal.
      {"WakeOnMagicPacket", "10", &ADAPTER_CONTEXT::WakeOnMagicPacket, 10},
      {"VLAN_ID", "4095", &ADAPTER_CONTEXT::VlanId, 4095},
      {"VLAN_ID", "0", &ADAPTER_CONTEXT::VlanId, 0},
      {"VLAN_ID", "5000", &ADAPTER_CONTEXT::VlanId, 4096},
      {"VLAN_ID", std::nullopt, &ADAPTER_CONTEXT::VlanId, 4096},
  };
  unsigned chip = 0;
  for (const TypingCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.keyword << "=" << c.value.value_or("(missing)"));
    PrepareKey(chip, {{c.keyword, c.value}});
    MiniportAdapter* adapter = nullptr;
    // PrepareKey above and Add must use the same chip number, so it is raised only here. The next
    // case then starts with an untouched key.
    ASSERT_EQ(driver_.Add(bench_.Lower(), chip++, &adapter), NDIS_STATUS_SUCCESS);
    // The field has to be read before the halt, as the context belongs to the running adapter.
    EXPECT_EQ(MiniportBench::Context(adapter)->*c.field, c.expected);
    driver_.Host().HaltAdapter(adapter);
  }
}

// `networkAddress` is both what goes into the key and what must still be there afterwards;
// `current` is expected in the context and in the chip alike.
struct AddressCase {
  const char* name;
  std::optional<std::string> networkAddress;
  Mac current;
};

TEST_F(RegistryParametersTest, PermanentAddressFromTheChipAndAUnicastOverride) {
  const uint8_t chipMac[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  const Mac own = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  // The lowest bit of the first byte marks a group address: it is set in 01 and FF, which are
  // refused, and clear in 02, which is accepted. Ten hexadecimal digits make only five bytes, so
  // that text is refused too. A refused override does not fail the start; the chip's own address
  // is used instead.
  const AddressCase cases[] = {
      {"none", std::nullopt, own},
      {"unicast", "02-AA-BB-CC-DD-EE", {0x02, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE}},
      {"multicast", "01-00-5E-00-00-01", own},
      {"broadcast", "FF-FF-FF-FF-FF-FF", own},
      {"five bytes", "02AABBCCDD", own},
  };
  unsigned chip = 0;
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    PrepareKey(chip, {{"NetworkAddress", c.networkAddress}});
    // Given again in every round, because the unicast case makes the chip run with the override
    // and the next start must find the chip's own address.
    bench_.GiveAddress(chipMac);
    MiniportAdapter* adapter = nullptr;
    ASSERT_EQ(driver_.Add(bench_.Lower(), chip, &adapter), NDIS_STATUS_SUCCESS);
    PADAPTER_CONTEXT context = MiniportBench::Context(adapter);
    // The permanent address stays the chip's own even when an override is in force.
    EXPECT_EQ(MacOf(context->PermanentAddress), own);
    EXPECT_EQ(MacOf(context->CurrentAddress), c.current);
    EXPECT_EQ(ChipMac(bench_), c.current) << "the chip runs with the current address";
    EXPECT_EQ(RegistryValue(chip, "NetworkAddress"), c.networkAddress)
        << "a chip with its own address writes nothing";
    driver_.Host().HaltAdapter(adapter);
    ++chip;
  }
}

TEST_F(RegistryParametersTest, GeneratedTextIsMonthDayHourMinuteSecondOfLocalTime) {
  UseFixedClock();
  PWSTR text = GenerateAddressText();
  // Checked with ASSERT because building a string from a null pointer below would crash the test.
  ASSERT_NE(text, nullptr);
  // After a leading 00 come two hexadecimal digits per part: month 12 is 0c, day 14 is 0e, hour 7
  // is 07, minute 27 is 1b and second 33 is 21.
  EXPECT_EQ(std::u16string(text), u"000c0e071b21");
  EXPECT_EQ(text[ADDRESS_TEXT_CHARS], 0);
  // The caller owns the text and has to free it with the tag it was allocated with.
  ExFreePoolWithTag(text, DRIVER_POOL_TAG);

  kernel::FailNthPoolAllocation(1, DRIVER_POOL_TAG);
  EXPECT_EQ(GenerateAddressText(), nullptr);
}

TEST_F(RegistryParametersTest, AFreshChipGetsAGeneratedAddressThatASecondStartKeeps) {
  UseFixedClock();
  MiniportAdapter* adapter = nullptr;
  ASSERT_EQ(driver_.Add(bench_.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
  PADAPTER_CONTEXT context = MiniportBench::Context(adapter);
  const Mac generated = {0x00, 0x0C, 0x0E, 0x07, 0x1B, 0x21};
  EXPECT_EQ(RegistryValue(0, "NetworkAddress"), "000c0e071b21");
  // The permanent address stays zero: the generated one becomes the current address and is not
  // passed off as the chip's own.
  EXPECT_EQ(MacOf(context->PermanentAddress), Mac{});
  EXPECT_EQ(MacOf(context->CurrentAddress), generated);
  EXPECT_EQ(ChipMac(bench_), generated);
  driver_.Host().HaltAdapter(adapter);

  // The file's state is taken after the first halt, so whatever the first start and halt wrote is
  // already in it.
  struct stat before {};
  ASSERT_EQ(stat(driver_.RegistryFile(0).c_str(), &before), 0);
  std::string contentsBefore;
  ASSERT_EQ(ndis::ReadRegistryFile(driver_.RegistryFile(0), &contentsBefore), NDIS_STATUS_SUCCESS);

  // A later start, another day: the stored address stays, nothing is written.
  bench_.Chip().Replug();
  // Exactly one day later the day part would be 0f, so a newly generated address would read
  // 000c0f071b21 and could not pass for the stored one.
  UseFixedClock(kFourteenDecember + 86'400LL * kernel::kTicksPerSecond);
  ASSERT_EQ(driver_.Add(bench_.Lower(), 0, &adapter), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(MacOf(MiniportBench::Context(adapter)->CurrentAddress), generated);
  EXPECT_EQ(ChipMac(bench_), generated);
  driver_.Host().HaltAdapter(adapter);

  struct stat after {};
  ASSERT_EQ(stat(driver_.RegistryFile(0).c_str(), &after), 0);
  std::string contentsAfter;
  ASSERT_EQ(ndis::ReadRegistryFile(driver_.RegistryFile(0), &contentsAfter), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(contentsAfter, contentsBefore);
  // Equal contents alone would not reveal a file that was written anew and renamed into place; a
  // changed inode does.
  EXPECT_EQ(after.st_ino, before.st_ino) << "the key file was replaced";
}

// Fresh adapters that start within the same second would all generate the
// same address; each must get its own.
TEST_F(RegistryParametersTest, FreshChipsStartedInTheSameSecondGetDifferentAddresses) {
  UseFixedClock();
  ChipBench second;
  ChipBench third;
  ChipBench* benches[3] = {&bench_, &second, &third};
  MiniportAdapter* adapters[3] = {};
  // All three adapters are started before any is checked or halted, since an address is taken only
  // while its adapter runs.
  for (unsigned i = 0; i < 3; ++i) {
    ASSERT_EQ(driver_.Add(benches[i]->Lower(), i, &adapters[i]), NDIS_STATUS_SUCCESS);
  }
  const char* texts[3] = {"000c0e071b21", "000c0e071b22", "000c0e071b23"};
  for (unsigned i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(RegistryValue(i, "NetworkAddress"), texts[i]);
    // The clash is resolved by counting up the last byte: 0x21, 0x22, 0x23. The cast is needed
    // because braces do not allow the sum, an int, to be narrowed to a byte.
    const Mac expected = {0x00, 0x0C, 0x0E, 0x07, 0x1B, static_cast<uint8_t>(0x21 + i)};
    EXPECT_EQ(MacOf(MiniportBench::Context(adapters[i])->CurrentAddress), expected);
    EXPECT_EQ(ChipMac(*benches[i]), expected);
  }
  for (MiniportAdapter* adapter : adapters) driver_.Host().HaltAdapter(adapter);

  // A halted adapter's address is free again (the chip, power-cycled, has
  // none of its own).
  third.Chip().Replug();
  // Chip 3 has a key without a stored address, so one is generated from the same fixed second. It
  // gets ...21 although chip 0's key still holds that text: running adapters count, not stored
  // keys.
  ASSERT_EQ(driver_.Add(third.Lower(), 3, &adapters[0]), NDIS_STATUS_SUCCESS);
  EXPECT_EQ(RegistryValue(3, "NetworkAddress"), "000c0e071b21");
  driver_.Host().HaltAdapter(adapters[0]);
}


TEST(InstallationDefaults, EveryKeywordTheDriverRequiresIsThere) {
  // The keywords whose absence fails the adapter's start.
  const char* required[] = {"TCPChecksumOffloadIPv4", "UDPChecksumOffloadIPv4",
                            "TCPChecksumOffloadIPv6", "UDPChecksumOffloadIPv6",
                            "IPChecksumOffloadIPv4",  "WakeOnMagicPacket",
                            "ConnectionType",         "FlowControl",
                            "WolLinkSpeed"};
  // The defaults are searched in their text form, with the same lookup the tests above use on a
  // key file.
  std::string text = kd5510::ndis::InstallationDefaultsText(DriverInstallationDefaults());
  for (const char* keyword : required) {
    std::string value;
    EXPECT_TRUE(kd5510::ndis::FindRegistryValue(text, keyword, &value)) << keyword;
  }
  std::string value;
  // These two must be missing, because their absence has a meaning: without VLAN_ID the driver
  // uses 4096, and without NetworkAddress it takes the chip's own address or generates one. A
  // default here would override that on every new adapter.
  EXPECT_FALSE(kd5510::ndis::FindRegistryValue(text, "VLAN_ID", &value));
  EXPECT_FALSE(kd5510::ndis::FindRegistryValue(text, "NetworkAddress", &value));
}

}  // namespace
