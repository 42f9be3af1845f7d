/*
 * Checks a minisign signature in four steps: decode the key file and take its key id and Ed25519
 * key; decode the signature file and its lines; check the signature over the bytes, or over their
 * BLAKE2b digest; then check the global signature over the signature and the trusted comment. Each
 * step returns a failure naming what did not hold. Key ids are compared before any signature is
 * checked, so a mismatch reports both ids.
 */
#include "desktop/plugins/minisign.h"

#include <sodium.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace mirelon::desktop {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::optional<std::vector<std::uint8_t>> from_base64(std::string_view text) {
  // Decoded Base64 is never longer than its text, so a buffer of the text's size is enough; it is
  // shrunk to the decoded length.
  std::vector<std::uint8_t> out(text.size());
  std::size_t length = 0;
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &length, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

// Splits on '\n' and drops one trailing '\r'. A final newline adds no empty line, e.g. "a\r\nb\n"
// gives ["a", "b"], while empty lines in between are kept.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string hex_id(const std::uint8_t* id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Minisign shows the id as a little-endian number.
  for (std::size_t i = kKeyIdBytes; i-- > 0;) {
    out.push_back(kDigits[id[i] >> 4]);
    out.push_back(kDigits[id[i] & 15]);
  }
  return out;
}

}  // namespace

core::Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                             std::span<const std::uint8_t> bytes) {
  // `sodium_init` answers 1 when already started, so only a negative value is a failure.
  if (sodium_init() < 0) return core::fail("libsodium could not start");
  const auto key_file = from_base64(public_key_base64);
  if (!key_file) return core::fail("the updater's public key is not Base64");
  const std::vector<std::string_view> key_lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(key_file->data()), key_file->size()));
  // The key's Base64 is the file's second line. A file with fewer lines gives no key.
  const auto key = key_lines.size() >= 2 ? from_base64(key_lines[1]) : std::nullopt;
  // "Ed", the 8-byte id and the 32-byte key make 42 bytes.
  if (!key || key->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES || (*key)[0] != 'E' || (*key)[1] != 'd') {
    return core::fail("the updater's public key is not a minisign key");
  }
  const std::uint8_t* key_id = key->data() + 2;
  const std::uint8_t* public_key = key->data() + 2 + kKeyIdBytes;

  const auto signature_file = from_base64(signature_base64);
  if (!signature_file) return core::fail("the signature is not Base64");
  const std::vector<std::string_view> lines =
      lines_of(std::string_view(reinterpret_cast<const char*>(signature_file->data()), signature_file->size()));
  // The lines are untrusted comment, signature, trusted comment and global signature, in that
  // order.
  if (lines.size() < 4 || !lines[2].starts_with(kTrustedPrefix)) return core::fail("the signature is not a minisign signature");
  const auto signature = from_base64(lines[1]);
  const auto global = from_base64(lines[3]);
  // The algorithm, id and 64-byte signature make 74 bytes; the global signature is exactly 64.
  if (!signature || signature->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global ||
      global->size() != crypto_sign_BYTES) {
    return core::fail("the signature is not a minisign signature");
  }
  const std::uint8_t* signed_by = signature->data() + 2;
  // Compared with `sodium_memcmp`, which takes the same time whatever bytes differ.
  if (sodium_memcmp(signed_by, key_id, kKeyIdBytes) != 0) {
    return core::fail("the signature was made with another key (key id " + hex_id(signed_by) + ", expected " +
                      hex_id(key_id) + ")");
  }
  const std::uint8_t* sig = signature->data() + 2 + kKeyIdBytes;
  const std::string_view algorithm(reinterpret_cast<const char*>(signature->data()), 2);
  int verified = -1;
  if (algorithm == "Ed") {
    verified = crypto_sign_verify_detached(sig, bytes.data(), bytes.size(), public_key);
  } else if (algorithm == "ED") {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
    // An unkeyed BLAKE2b of `crypto_generichash_BYTES_MAX` (64) bytes, the digest that "ED"
    // signatures sign.
    crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
    verified = crypto_sign_verify_detached(sig, digest.data(), digest.size(), public_key);
  } else {
    return core::fail("the signature uses an unknown algorithm");
  }
  if (verified != 0) return core::fail("the signature does not match the downloaded bytes");
  // The global signature covers the 64 signature bytes followed by the trusted comment without its
  // prefix.
  const std::string_view trusted = lines[2].substr(kTrustedPrefix.size());
  std::vector<std::uint8_t> global_message(sig, sig + crypto_sign_BYTES);
  global_message.insert(global_message.end(), trusted.begin(), trusted.end());
  if (crypto_sign_verify_detached(global->data(), global_message.data(), global_message.size(), public_key) != 0) {
    return core::fail("the signature's trusted comment was changed");
  }
  // An empty status is success.
  return {};
}

}  // namespace mirelon::desktop
