// The SHA-256 of an SPI image, as the ledger records what a board holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kd5510 {

// 64 lower-case hex digits; empty when the digest cannot be made.
std::string Sha256Hex(const uint8_t* bytes, size_t length);

}  // namespace kd5510
