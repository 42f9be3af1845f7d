#include "core/decode/sample_sink.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <new>

#include <fmt/format.h>

#include "core/base/huge_pages.h"

namespace mirelon::core {
namespace {

constexpr std::uint64_t kSamplesPerMebibyte = (std::uint64_t{1} << 20) / sizeof(float);

// vector::reserve, with the allocation's failure as a bool. A new array is
// advised onto huge pages before the decoder first touches it.
bool try_reserve(std::vector<float>& samples, std::uint64_t capacity) noexcept {
  if (capacity > samples.max_size()) return false;
  try {
    samples.reserve(static_cast<std::size_t>(capacity));
  } catch (const std::exception&) {
    return false;
  }
  advise_huge_pages(samples.data(), samples.capacity() * sizeof(float));
  return true;
}

}  // namespace

Status SampleSink::reserve(std::uint64_t samples) {
  if (samples_.capacity() >= samples) return {};
  if (samples > kMaxReservedSamples || !try_reserve(samples_, samples)) {
    return fail(ErrorCode::OutOfMemory, fmt::format("out of memory: cannot reserve {} MB for the stem's samples",
                            samples / kSamplesPerMebibyte));
  }
  return {};
}

Status SampleSink::push(std::span<const float> samples) {
  assert(samples.size() % 2 == 0);
  const std::uint64_t length = samples_.size();
  const std::uint64_t capacity = samples_.capacity();
  if (capacity - length < samples.size()) {
    const std::uint64_t grown = std::max({length + samples.size(), 2 * capacity, std::uint64_t{4}});
    if (!try_reserve(samples_, grown)) return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
  }
  samples_.insert(samples_.end(), samples.begin(), samples.end());
  return {};
}

Ref<PcmSource> pcm_source_from_samples(SampleSink&& sink, std::uint64_t frames,
                                       std::uint32_t sample_rate) {
  std::vector<float> samples = sink.take_samples();
  // Shortening the length never reallocates, so the array is not copied.
  if (frames < samples.size() / 2) samples.resize(static_cast<std::size_t>(2 * frames));
  // Filling by doubling always leaves the array more than half full: only a
  // reservation for more frames than came leaves it emptier.
  if (samples.size() < samples.capacity() / 2) {
    try {
      std::vector<float> fitted(samples.begin(), samples.end());
      samples.swap(fitted);
    } catch (const std::bad_alloc&) {
      // The larger array still holds the stem.
    }
  }
  return PcmSource::in_memory(std::move(samples), sample_rate);
}

}  // namespace mirelon::core
