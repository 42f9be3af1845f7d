#pragma once
// Seed entries of the pcm_entry fuzzer, written by the store's own writer.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mirelon::fuzz {

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pcm_entry_seeds();

}  // namespace mirelon::fuzz
