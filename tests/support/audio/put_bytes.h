#pragma once
// Appends the lowest `count` bytes of a value, most significant first, as
// the FLAC and MP4 fixtures lay out their numbers.

#include <cstdint>

#include "tests/support/audio/signal.h"

namespace mirelon::test::audio {

inline void put_be(Bytes& out, std::uint64_t value, int count) {
  for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace mirelon::test::audio
