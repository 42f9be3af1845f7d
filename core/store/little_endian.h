#pragma once
// Appends a value's bytes, least significant first, as the store's entry
// footers and peaks sidecars lay out their numbers.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace mirelon::core {

template <class T>
void put_le(std::string& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out += static_cast<char>((value >> (8 * i)) & 0xff);
}

template <class T>
void put_le(std::vector<std::uint8_t>& out, T value) {
  for (std::size_t i = 0; i < sizeof(T); ++i) out.push_back(static_cast<std::uint8_t>((value >> (8 * i)) & 0xff));
}

}  // namespace mirelon::core
