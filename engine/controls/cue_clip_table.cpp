#include "engine/controls/cue_clip_table.h"

#include <cmath>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "core/base/saturate.h"

namespace mirelon::engine {
namespace {

// Samples already at the output rate (or of no stated rate) are used as
// pushed; others are resampled. None of them is left non-finite.
core::Result<core::Ref<core::CueClip>> make_clip(std::span<const float> samples, std::uint32_t from_rate,
                                                 std::uint32_t to_rate) {
  if (from_rate != 0 && from_rate != to_rate) return core::CueClip::resampled(samples, from_rate, to_rate);
  std::vector<float> copy;
  try {
    copy.assign(samples.begin(), samples.end());
  } catch (const std::bad_alloc&) {
    return core::fail("out of memory while making the cue clip");
  }
  return core::CueClip::make(std::move(copy));
}

}  // namespace

CueClipStoreOutcome store_cue_clip(TextMap<CueClipEntry>& clips, std::string clip_id, CueClipEntry entry) {
  CueClipStoreOutcome outcome;
  if (const auto stored = clips.find(clip_id); stored != clips.end()) {
    outcome.stored = CueClipStored::Replaced;
    outcome.displaced = std::exchange(stored->second, std::move(entry));
    return outcome;
  }
  if (clips.size() >= kMaxCueClips) {
    outcome.stored = CueClipStored::TableFull;
    outcome.displaced = std::move(entry);
    return outcome;
  }
  clips.emplace(std::move(clip_id), std::move(entry));
  return outcome;
}

std::uint64_t resampled_length(std::uint64_t samples, std::uint32_t from_rate, std::uint32_t to_rate) noexcept {
  // The same arithmetic as resample_linear, which answers this many samples.
  if (samples == 0 || from_rate == 0 || from_rate == to_rate) return samples;
  if (to_rate == 0) return 0;
  const double ratio = static_cast<double>(from_rate) / static_cast<double>(to_rate);
  return core::saturate_cast<std::uint64_t>(std::floor(static_cast<double>(samples) / ratio));
}

core::Result<core::Ref<core::CueClip>, CueClipRefusal> cue_clip_at_rate(CueClipEntry& entry, std::uint32_t rate) {
  if (entry.cached_clip && entry.cached_rate == rate) return entry.cached_clip;

  const std::span<const float> samples =
      entry.samples ? std::span<const float>(*entry.samples) : std::span<const float>();
  // Measured before anything is allocated: a tiny source rate against a
  // high output rate would otherwise ask for memory without bound.
  const std::uint64_t length = resampled_length(samples.size(), entry.source_rate, rate);
  if (length > std::uint64_t{kMaxScheduledCueSeconds} * rate) return core::fail(CueClipRefusal::TooLong);

  auto made = make_clip(samples, entry.source_rate, rate);
  if (!made) return core::fail(CueClipRefusal::OutOfMemory);
  entry.cached_clip = made.value();
  entry.cached_rate = rate;
  return std::move(made).value();
}

}  // namespace mirelon::engine
