#pragma once
// Helpers of the stem cache tests: a private folder per test, file times set
// by hand (ages are never waited for), sparse files that report gigabytes
// without using the disk, and the diagnostics a test provoked.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/cache/file_ops.h"
#include "tests/support/captured_diagnostics.h"
#include "tests/support/temp_folder.h"

namespace mirelon::test {

inline constexpr std::uint64_t kGiB = 1024ull * 1024 * 1024;

std::vector<std::uint8_t> bytes_of(std::string_view text);
// `size` bytes of a pattern that depends on `seed`.
std::vector<std::uint8_t> pattern_bytes(std::size_t size, std::uint8_t seed);

void write_file(const std::filesystem::path& path, std::string_view content);
// A file of `size_bytes` that holds no data blocks.
void make_sparse_file(const std::filesystem::path& path, std::uint64_t size_bytes);

void set_modified(const std::filesystem::path& path, core::FileTime time);
core::FileTime modified_of(const std::filesystem::path& path);
void set_accessed(const std::filesystem::path& path, core::FileTime time);
core::FileTime accessed_of(const std::filesystem::path& path);

// The names in a folder, sorted.
std::vector<std::string> names_in(const std::filesystem::path& dir);

}  // namespace mirelon::test
