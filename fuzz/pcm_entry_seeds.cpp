/*
 * Builds the pcm_entry seeds by writing real entries with PcmStore into a fresh temporary folder.
 * The finished entry's file is read back as bytes, then the folder is deleted.
 */
#include "fuzz/pcm_entry_seeds.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include "core/store/pcm_store.h"

namespace mirelon::fuzz {
namespace {

std::vector<float> noise(std::uint64_t frames, std::uint32_t seed) {
  // Seeded, so a seed's samples are identical on every run.
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> level(-0.9f, 0.9f);
  std::vector<float> samples(2 * frames);
  for (float& sample : samples) sample = level(random);
  return samples;
}

std::vector<std::uint8_t> entry_bytes(const std::vector<float>& samples, std::uint32_t rate) {
  std::string pattern = (std::filesystem::temp_directory_path() / "mirelon-seeds-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX in place, so pattern then holds the new folder's path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::filesystem::path dir = pattern;
  std::vector<std::uint8_t> bytes;
  {
    auto store = core::PcmStore::create(dir, UINT64_MAX);
    if (!store) throw std::runtime_error(store.error().text);
    auto writer = core::PcmStore::create_entry(*store, "00000000000000000000000000000000");
    if (!writer) throw std::runtime_error(writer.error().text);
    (*writer)->set_rate(rate);
    if (auto pushed = (*writer)->push_samples(samples); !pushed) throw std::runtime_error(pushed.error().text);
    auto source = core::PcmStore::finish_entry(*store, std::move(writer).value());
    if (!source) throw std::runtime_error(source.error().text);
    const auto& path = core::streamed_pcm(**source)->path();
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::filesystem::remove_all(dir);
  return bytes;
}

}  // namespace

std::vector<std::pair<std::string, std::vector<std::uint8_t>>> pcm_entry_seeds() {
  return {
      {"one-frame.pcm", entry_bytes(noise(1, 1), 48000)},
      {"one-block.pcm", entry_bytes(noise(4096, 2), 44100)},
      {"short-last-block.pcm", entry_bytes(noise(4097, 3), 48000)},
      {"silence.pcm", entry_bytes(std::vector<float>(2 * 9000), 22050)},
      {"odd-rate.pcm", entry_bytes(noise(300, 4), 100001)},
  };
}

}  // namespace mirelon::fuzz
