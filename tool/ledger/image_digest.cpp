#include "tool/ledger/image_digest.h"

#include <openssl/evp.h>


namespace kd5510 {

std::string Sha256Hex(const uint8_t* bytes, size_t length) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(bytes, length, digest, &size, EVP_sha256(), nullptr) != 1) return {};
  std::string hex;
  for (unsigned int k = 0; k < size; ++k) {
    hex += "0123456789abcdef"[digest[k] >> 4];
    hex += "0123456789abcdef"[digest[k] & 0xF];
  }
  return hex;
}

}  // namespace kd5510
