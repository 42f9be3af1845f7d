#pragma once
// What the store tests share: a private folder per test, generated stereo
// signals, stores and entries written through the real writer, and the
// entry files' bytes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/base/ref.h"
#include "core/mixer/pcm_source.h"
#include "core/store/pcm_store.h"
#include "tests/support/temp_folder.h"

namespace mirelon::test {

// `frames` interleaved stereo frames of noise in ±0.9, different per seed;
// exact multiples of 1/32767, so a round trip through 16 bits keeps them.
std::vector<float> stereo_noise(std::uint64_t frames, std::uint32_t seed);

// A 32-digit identity of its own per seed.
std::string identity_of(std::uint32_t seed);

core::Ref<core::PcmStore> make_store(const std::filesystem::path& dir, std::uint64_t capacity_bytes = UINT64_MAX);

// Writes `samples` through a new entry writer and finishes it; the test
// fails on any error.
core::Ref<core::PcmSource> write_entry(const core::Ref<core::PcmStore>& store, const std::string& identity,
                                       const std::vector<float>& samples, std::uint32_t rate = 48000);

// The entry files (".pcm") in `dir`, sorted.
std::vector<std::filesystem::path> entries_in(const std::filesystem::path& dir);
// Every name in `dir`, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);
void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Every frame of a streamed source, read with load_chunk.
std::vector<float> load_all(const core::PcmSource& source);

// A file's last-modification time in seconds after the epoch, and setting it.
std::int64_t modified_seconds(const std::filesystem::path& path);
void set_modified_seconds(const std::filesystem::path& path, std::int64_t seconds);

}  // namespace mirelon::test
