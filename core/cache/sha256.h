#pragma once
// SHA-256 (FIPS 180-4) of a byte string, written as 64 lowercase hexadecimal
// digits: the names of stem cache entries and of spilled stem files.

#include <optional>
#include <string>
#include <string_view>

namespace mirelon::core {

// Any thread. None only when the digest cannot be computed at all (the
// crypto library could not allocate its context).
std::optional<std::string> sha256_hex(std::string_view bytes);

}  // namespace mirelon::core
