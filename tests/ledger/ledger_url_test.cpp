// Ledger URLs: which back end, and their printable form without passwords.
#include <gtest/gtest.h>

#include <string>

#include "tool/ledger/address_ledger.h"
#include "tool/ledger/ledger_text.h"
#include "tool/ledger/ledger_url.h"

namespace kd5510 {
namespace {

TEST(LedgerUrl, PrintableFormLeavesOutEveryPassword) {
  struct Case {
    const char* url;
    const char* printable;
  };
  const Case cases[] = {
      {"postgresql://op:s3cret@db.example/ledger", "postgresql://op@db.example/ledger"},
      {"postgres://op:s3cret@/ledger?host=/run/pg", "postgres://op@/ledger?host=/run/pg"},
      {"postgresql:///ledger?password=s3cret&host=/run/pg", "postgresql:///ledger?host=/run/pg"},
      {"postgresql:///ledger?host=/run/pg&password=s3cret", "postgresql:///ledger?host=/run/pg"},
      {"postgresql:///ledger?password=s3cret", "postgresql:///ledger"},
      {"postgresql://op:p%40ss@db:5433/ledger", "postgresql://op@db:5433/ledger"},
      {"host=db user=op password=s3cret dbname=ledger", "host=db user=op dbname=ledger"},
      {"host=db password = 's3 cr\\'et' dbname=ledger", "host=db dbname=ledger"},
      {"password=s3cret", ""},
      {"application_name='password=x' host=db", "application_name='password=x' host=db"},
      {"service=kd5510", "service=kd5510"},
      {"postgresql://op@db/ledger", "postgresql://op@db/ledger"},
      {"sqlite:/var/lib/kd5510/ledger.db", "sqlite:/var/lib/kd5510/ledger.db"},
  };
  for (const Case& c : cases) EXPECT_EQ(PrintableLedgerUrl(c.url), c.printable) << c.url;
}

TEST(LedgerUrl, MessagesQuotingAPasswordLoseIt) {
  EXPECT_EQ(WithoutPasswords("auth failed for p@ss and p%40ss", "postgresql://op:p%40ss@db/ledger"),
            "auth failed for *** and ***");
  EXPECT_EQ(WithoutPasswords("nothing to hide", "sqlite:/tmp/x.db"), "nothing to hide");
}

TEST(LedgerUrl, TheBackEndFollowsTheUrl) {
  struct Case {
    const char* url;
    LedgerBackEnd backEnd;
  };
  const Case cases[] = {
      {"sqlite:ledger.db", LedgerBackEnd::Sqlite},   {"sqlite:", LedgerBackEnd::None},
      {"postgresql:///ledger", LedgerBackEnd::Postgres}, {"postgres://db/ledger", LedgerBackEnd::Postgres},
      {"dbname=ledger host=/run/pg", LedgerBackEnd::Postgres}, {"service=kd5510", LedgerBackEnd::Postgres},
      {"ledger.db", LedgerBackEnd::None},            {"mysql://db/ledger", LedgerBackEnd::None},
      {"", LedgerBackEnd::None},
  };
  for (const Case& c : cases) EXPECT_EQ(LedgerBackEndOf(c.url), c.backEnd) << c.url;
  std::unique_ptr<AddressLedger> ledger;
  std::string cause;
  EXPECT_EQ(OpenLedger("mysql://op:s3cret@db/ledger", ledger, cause), LedgerStatus::Refused);
  EXPECT_EQ(cause.find("s3cret"), std::string::npos) << cause;
}

TEST(LedgerText, TimesTypedAreReadAsUtc) {
  struct Case {
    const char* typed;
    const char* utc;  // nullptr: refused
  };
  const Case cases[] = {
      {"2026-12-15", "2026-12-15T00:00:00.000Z"},
      {"2026-12-15T06:46", "2026-12-15T06:46:00.000Z"},
      {"2026-12-15 06:46:56", "2026-12-15T06:46:56.000Z"},
      {"2026-12-15T06:46:56.123Z", "2026-12-15T06:46:56.123Z"},
      {"2026-13-15", nullptr},
      {"2026-12-15T25:00", nullptr},
      {"yesterday", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    std::string utc;
    EXPECT_EQ(NormalizeLedgerTime(c.typed, utc), c.utc != nullptr) << c.typed;
    if (c.utc != nullptr) {
      EXPECT_EQ(utc, c.utc) << c.typed;
    }
  }
}

TEST(LedgerText, AddressesAreTwelveHexDigits) {
  uint64_t value = 0;
  EXPECT_TRUE(MacNumber("0a1b2c3d4e01", value));
  EXPECT_EQ(MacText(value), "0A1B2C3D4E01");
  EXPECT_FALSE(MacNumber("0A1B2C3D4E0", value));
  EXPECT_FALSE(MacNumber("0A1B2C3D4E0G", value));
  EXPECT_FALSE(MacNumber("0x1B2C3D4E01", value));
}

}  // namespace
}  // namespace kd5510
