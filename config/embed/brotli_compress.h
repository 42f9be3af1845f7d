#pragma once
// Compressing one file into one complete Brotli stream, as every embedded
// file is stored: quality 9, a 22-bit window.

#include <cstdint>
#include <vector>

namespace mirelon::config::embed {

// Any thread. Throws std::length_error for contents too large for one
// stream and std::bad_alloc when memory runs out.
std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& contents);

}  // namespace mirelon::config::embed
