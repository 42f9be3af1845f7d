#pragma once
// Seed scripts of the dispatch fuzzer, written with its own input writer:
// a song's whole life, the raw-byte commands, argument edge cases, device
// moves and losses, failures on cue, and one typed call of every command.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mirelon::fuzz {

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> dispatch_seeds();

}  // namespace mirelon::fuzz
