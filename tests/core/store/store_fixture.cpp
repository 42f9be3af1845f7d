/*
 * Builds the inputs the store tests share and reads back what the store leaves on disk. Tests
 * create seeded stereo noise and identities and open a store. They push samples through
 * write_entry, which runs the store's own create, push and finish steps and throws the store's
 * error text at the first failure. Afterwards they inspect the folder with entries_in and
 * names_in, and damage or compare files with read_bytes and write_bytes. They also decode a whole
 * streamed source with load_all and move file modification times in whole seconds.
 */
#include "tests/core/store/store_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <fmt/format.h>

#include "core/store/streamed_pcm.h"

namespace mirelon::test {

std::vector<float> stereo_noise(std::uint64_t frames, std::uint32_t seed) {
  std::mt19937 random(seed);
  // Integers within ±29490, divided by 32767, keep every sample within about ±0.9. A fixed seed
  // makes the vector repeatable, so a test can build it again to compare.
  std::uniform_int_distribution<int> level(-29490, 29490);
  std::vector<float> samples(2 * frames);
  for (float& sample : samples) sample = static_cast<float>(level(random)) / 32767.0f;
  return samples;
}

// Zero-padded lowercase hex, always 32 digits for a 32-bit seed: seed 4 gives 31 zeros followed by
// 4.
std::string identity_of(std::uint32_t seed) { return fmt::format("{:032x}", seed); }

core::Ref<core::PcmStore> make_store(const std::filesystem::path& dir, std::uint64_t capacity_bytes) {
  auto store = core::PcmStore::create(dir, capacity_bytes);
  // A failure becomes an exception that carries the store's error text, so the calling test stops
  // here.
  if (!store) throw std::runtime_error(store.error().text);
  return std::move(store).value();
}

core::Ref<core::PcmSource> write_entry(const core::Ref<core::PcmStore>& store, const std::string& identity,
                                       const std::vector<float>& samples, std::uint32_t rate) {
  // Each step throws on failure. The rate is set before any samples are pushed, and finish_entry
  // takes the writer over to produce the readable source.
  auto writer = core::PcmStore::create_entry(store, identity);
  if (!writer) throw std::runtime_error(writer.error().text);
  (*writer)->set_rate(rate);
  if (auto pushed = (*writer)->push_samples(samples); !pushed) throw std::runtime_error(pushed.error().text);
  auto source = core::PcmStore::finish_entry(store, std::move(writer).value());
  if (!source) throw std::runtime_error(source.error().text);
  return std::move(source).value();
}

std::vector<std::filesystem::path> entries_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries;
  for (const auto& item : std::filesystem::directory_iterator(dir)) {
    // Only .pcm files count, and sorting makes index 0 the same whatever order the directory is
    // listed in.
    if (item.path().extension() == ".pcm") entries.push_back(item.path());
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

std::vector<std::string> names_in(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  // Unlike entries_in, this keeps every name, so sidecars and subfolders show up in the count.
  for (const auto& item : std::filesystem::directory_iterator(dir)) names.push_back(item.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  // istreambuf_iterator copies raw bytes, with no whitespace skipping.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Checked after the write, so both a failed open and a short write throw.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::vector<float> load_all(const core::PcmSource& source) {
  const core::StreamedPcm* reader = core::streamed_pcm(source);
  if (reader == nullptr) throw std::runtime_error("not a streamed source");
  std::vector<float> samples(2 * source.frames());
  // One call from frame 0 into room for every frame. A smaller count means decoding stopped early,
  // and that throws instead of returning partly filled samples.
  const std::uint64_t frames = reader->load_chunk(0, samples);
  if (frames != source.frames()) throw std::runtime_error(fmt::format("loaded {} frames", frames));
  return samples;
}

std::int64_t modified_seconds(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) throw std::runtime_error("stat failed");
  // Whole seconds only; the nanosecond part of st_mtim is dropped.
  return info.st_mtim.tv_sec;
}

void set_modified_seconds(const std::filesystem::path& path, std::int64_t seconds) {
  // The first entry is the access time, left unchanged by UTIME_OMIT. The second sets the
  // modification time to the given second with zero nanoseconds.
  const struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
  if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat failed");
}

}  // namespace mirelon::test
