#pragma once
// Checking a minisign signature (Ed25519 through libsodium), as the updater
// checks a downloaded release before it keeps it.
//
// The public key is the Base64 text of a minisign public key file: an
// "untrusted comment" line, then the Base64 of "Ed", the 8-byte key id and
// the 32-byte key. The signature is the Base64 text of a minisign signature
// file: an "untrusted comment" line; the Base64 of the algorithm ("Ed": the
// bytes themselves are signed; "ED": their BLAKE2b-512 digest), the key id
// and the 64-byte signature; a "trusted comment: " line; and the Base64 of
// the global signature over the signature and the trusted comment's text.

#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/result.h"

namespace mirelon::desktop {

// Any thread; never blocks. Success, or why the bytes are not trusted.
core::Status verify_minisign(std::string_view public_key_base64, std::string_view signature_base64,
                             std::span<const std::uint8_t> bytes);

}  // namespace mirelon::desktop
