/*
 * Hashes bytes with OpenSSL's one-shot EVP_Digest and spells the 32-byte digest as 64 lowercase
 * hexadecimal digits, high nibble first.
 */
#include "core/cache/sha256.h"

#include <openssl/evp.h>

namespace mirelon::core {

std::optional<std::string> sha256_hex(std::string_view bytes) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_size = 0;
  // A digest of any size other than 32 bytes is treated as a failure too.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &digest_size, EVP_sha256(), nullptr) != 1 ||
      digest_size != 32) {
    return std::nullopt;
  }
  std::string hex(2 * digest_size, '\0');
  for (unsigned int i = 0; i < digest_size; ++i) {
    hex[2 * i] = kHexDigits[digest[i] >> 4];
    hex[2 * i + 1] = kHexDigits[digest[i] & 0xf];
  }
  return hex;
}

}  // namespace mirelon::core
