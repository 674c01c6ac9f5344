// Hexadecimal texts as the tool reads and writes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

// HexDigitValue, which the tool's readers of hex use, is common's.
#include "common/hex_digits.h"

namespace kd5510 {

// The byte that the characters at `pos` and `pos + 1` spell: at most two hex
// digits, reading stops at the first non-hex character. A pair that starts
// with a non-hex character, or lies beyond the end of the text, reads as 0.
uint8_t ReadHexPair(std::string_view text, size_t pos);

// Two upper-case digits per byte, no separator ("6A5D").
std::string HexDigits(std::span<const uint8_t> bytes);

// Upper-case pairs separated by single blanks ("24 C0 01").
std::string HexPairsSpaced(std::span<const uint8_t> bytes);

// Equality ignoring the case of ASCII letters, as the tool compares hex texts.
bool EqualIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kd5510
