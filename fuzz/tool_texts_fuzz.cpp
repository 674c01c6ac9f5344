// The tool's hex and string descriptor texts with any bytes: string
// descriptors of any length and bLength (read inside their bytes only),
// texts built into descriptors and read back, bytes written as hex and
// read back pair by pair, and hex pairs read at any position.
#include <cctype>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "tool/efuse/descriptor_text.h"
#include "tool/efuse/hex_text.h"

namespace {

using namespace kd5510;
using fuzz::Require;

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Up to two digits from `pos`, stopping at the first non-digit; 0 when the
// pair starts beyond the text or with a non-digit.
uint8_t PlainPair(const std::string& text, size_t pos) {
  if (pos >= text.size() || Digit(text[pos]) < 0) return 0;
  int value = Digit(text[pos]);
  if (pos + 1 < text.size() && Digit(text[pos + 1]) >= 0) value = value * 16 + Digit(text[pos + 1]);
  return static_cast<uint8_t>(value);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzInput in(data, size);
  const std::vector<uint8_t> descriptor = in.SizedBytes(300);
  const std::string narrow = DescriptorNarrowText(std::span<const uint8_t>(descriptor));
  if (descriptor.size() >= 4 && descriptor[0] >= 4) {
    const size_t promised = (descriptor[0] - 2u) / 2;
    const size_t held = (descriptor.size() - 2) / 2;
    Require(narrow.size() == (promised < held ? promised : held), "descriptor text length");
    for (size_t i = 0; i < narrow.size(); ++i) Require(narrow[i] == static_cast<char>(descriptor[2 + 2 * i]), "descriptor text");
  } else {
    Require(narrow.empty(), "text from a descriptor too short to hold one");
  }

  const std::string text = in.Text(126);
  const std::vector<uint8_t> built = BuildStringDescriptor(text);
  Require(built.size() == 2 + 2 * text.size() && built[0] == built.size() && built[1] == USB_STRING_DESCRIPTOR_TYPE,
          "built descriptor header");
  Require(DescriptorNarrowText(built) == text, "built descriptor does not read back");

  const std::vector<uint8_t> bytes = in.SizedBytes(64);
  const std::string hex = HexDigits(bytes);
  const std::string spaced = HexPairsSpaced(bytes);
  Require(hex.size() == 2 * bytes.size(), "hex digit count");
  Require(spaced.size() == (bytes.empty() ? 0 : 3 * bytes.size() - 1), "spaced hex length");
  std::string lower = hex;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Require(EqualIgnoringCase(hex, lower) && EqualIgnoringCase(lower, hex), "case-blind compare");
  for (size_t i = 0; i < bytes.size(); ++i) {
    Require(ReadHexPair(hex, 2 * i) == bytes[i] && ReadHexPair(lower, 2 * i) == bytes[i], "hex digits read back");
    Require(ReadHexPair(spaced, 3 * i) == bytes[i], "spaced hex reads back");
  }

  const std::string any = in.Text(16);
  const size_t pos = in.Byte() == 0xFF ? static_cast<size_t>(-1) - in.Byte() : in.Byte() % 20;
  Require(ReadHexPair(any, pos) == PlainPair(any, pos), "hex pair at any position");
  for (char c : any) Require(HexDigitValue(c) == Digit(c), "hex digit value");
  return 0;
}
