/*
 * Turns each voice into a sample list and each finite beat time into a frame, then stores them,
 * sorted by frame, in a ClickTrack that never changes afterwards. Both sample_at and render first
 * find how many beats lie at or before a frame. sum_ringing then walks back from the newest of
 * those beats and adds the voice samples of each beat that still rings. Any allocation failure,
 * whether bad_alloc or length_error, becomes the one click track failure text.
 */
#include "core/mixer/click_track.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <new>
#include <numbers>
#include <stdexcept>

#include "core/base/saturate.h"
#include "core/mixer/finite_sample.h"

namespace mirelon::core {
namespace {

constexpr const char* kClickTrackOutOfMemoryText = "out of memory while building the click track";

std::vector<float> synthesize_voice(const ClickVoice& voice, double rate) {
  const double duration = std::clamp(voice.duration_sec, 0.0, 1.0);
  // A zero or negative duration would give zero samples, so the count is raised to one; with any
  // voices at all, longest_ is then at least 1. For example, 0.03 s at 48000 gives 1440 samples.
  const std::uint64_t count = std::max<std::uint64_t>(saturate_cast<std::uint64_t>(std::round(duration * rate)), 1);
  const double amplitude = std::clamp(voice.amplitude, 0.0, 1.0);
  std::vector<float> samples(count);
  const auto n = static_cast<double>(count);
  constexpr double kHalfPi = std::numbers::pi / 2.0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const auto x = static_cast<double>(i);
    const double tone = std::sin(2.0 * std::numbers::pi * voice.freq_hz * x / rate);
    // The envelope falls from 1 at the first sample toward 0 but never reaches it; with n = 4, the
    // last sample has x/n = 0.75 and a gain of about 0.383.
    const double envelope = std::cos((x / n) * kHalfPi);
    samples[i] = finite_or_zero(amplitude * (tone * envelope));
  }
  return samples;
}

}  // namespace

Result<std::vector<std::vector<float>>> synthesize_click_voices(std::span<const ClickVoice> voices,
                                                                double rate) {
  try {
    std::vector<std::vector<float>> out;
    out.reserve(voices.size());
    // A huge count makes the vector constructor throw length_error or bad_alloc, and the handlers
    // below catch both.
    for (const ClickVoice& voice : voices) out.push_back(synthesize_voice(voice, rate));
    return out;
  } catch (const std::bad_alloc&) {
    return fail(kClickTrackOutOfMemoryText);
  } catch (const std::length_error&) {
    return fail(kClickTrackOutOfMemoryText);
  }
}

ClickTrack::ClickTrack(std::vector<std::int64_t> beats, std::vector<std::uint8_t> levels,
                       std::vector<std::vector<float>> voices, std::uint64_t longest) noexcept
    : beats_(std::move(beats)), levels_(std::move(levels)), voices_(std::move(voices)), longest_(longest) {}

Result<Ref<ClickTrack>> ClickTrack::build(std::span<const double> times,
                                          std::span<const std::uint8_t> levels,
                                          std::span<const ClickVoice> voices,
                                          std::uint32_t sample_rate) {
  // Clamping the rate before synthesis keeps the divisions in synthesize_voice finite.
  const auto rate = static_cast<double>(std::max<std::uint32_t>(sample_rate, 1));
  auto synthesized = synthesize_click_voices(voices, rate);
  // A synthesis failure passes on its own text unchanged.
  if (!synthesized) return fail(synthesized.error());
  try {
    struct Beat {
      std::int64_t frame;
      std::uint8_t level;
    };
    std::vector<Beat> pairs;
    pairs.reserve(times.size());
    for (std::size_t i = 0; i < times.size(); ++i) {
      if (!std::isfinite(times[i])) continue;
      // For example, 1.5 s at 48000 is frame 72000, and a time far past the range saturates
      // instead of overflowing.
      const std::int64_t frame = saturate_cast<std::int64_t>(std::round(times[i] * rate));
      pairs.push_back({frame, i < levels.size() ? levels[i] : std::uint8_t{1}});
    }
    // The front end's times may come in any order; the render thread's
    // binary search needs them ascending. Equal beats keep their order.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Beat& a, const Beat& b) { return a.frame < b.frame; });
    // Beats and levels are split into parallel arrays: beats_ can then be binary-searched on its
    // own, and levels_[i] stays the level of beats_[i].
    std::vector<std::int64_t> beats(pairs.size());
    std::vector<std::uint8_t> beat_levels(pairs.size());
    for (std::size_t i = 0; i < pairs.size(); ++i) {
      beats[i] = pairs[i].frame;
      beat_levels[i] = pairs[i].level;
    }
    std::uint64_t longest = 0;
    for (const auto& voice : *synthesized) longest = std::max<std::uint64_t>(longest, voice.size());
    return make_ref<ClickTrack>(std::move(beats), std::move(beat_levels), std::move(*synthesized), longest);
  } catch (const std::bad_alloc&) {
    return fail(kClickTrackOutOfMemoryText);
  } catch (const std::length_error&) {
    return fail(kClickTrackOutOfMemoryText);
  }
}

float ClickTrack::sample_at(std::int64_t s) const noexcept {
  // Beats at or before s: [0, latest).
  const auto latest = static_cast<std::size_t>(std::upper_bound(beats_.begin(), beats_.end(), s) - beats_.begin());
  return sum_ringing(s, latest);
}

void ClickTrack::render(std::int64_t first, std::span<float> out) const noexcept {
  if (out.empty()) return;
  constexpr std::int64_t kTop = std::numeric_limits<std::int64_t>::max();
  // If first + out.size() - 1 would pass the signed maximum, each frame is clamped on its own;
  // first = max - 1 with 4 outputs renders frames max - 1, max, max, max.
  if (first > kTop - static_cast<std::int64_t>(out.size() - 1)) {
    for (std::size_t i = 0; i < out.size(); ++i) {
      const auto offset = static_cast<std::int64_t>(i);
      out[i] = sample_at(first > kTop - offset ? kTop : first + offset);
    }
    return;
  }
  // A single search fixes latest for the first frame; as s grows by one per frame, the while loop
  // below only moves latest past the beats that s has reached.
  auto latest = static_cast<std::size_t>(std::upper_bound(beats_.begin(), beats_.end(), first) - beats_.begin());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const std::int64_t s = first + static_cast<std::int64_t>(i);
    while (latest < beats_.size() && beats_[latest] <= s) ++latest;
    out[i] = sum_ringing(s, latest);
  }
}

float ClickTrack::sum_ringing(std::int64_t s, std::size_t latest) const noexcept {
  const std::size_t voice_count = voices_.size();
  float x = 0.0f;
  std::size_t ringing = 0;
  // The walk runs from newest to oldest, so the cap below keeps the latest beats.
  for (std::size_t i = latest; i-- > 0;) {
    // s >= beats_[i], so the difference fits in 64 unsigned bits even when
    // the two lie at opposite ends of the signed range.
    const std::uint64_t d = static_cast<std::uint64_t>(s) - static_cast<std::uint64_t>(beats_[i]);
    if (d >= longest_) break;  // earlier beats lie further back still
    // A beat counts toward the cap even when its voice is missing or already finished.
    if (++ringing > kMaxOverlappingBeats) break;
    const std::uint8_t level = levels_[i];
    const std::vector<float>* voice = nullptr;
    if (level < voice_count) {
      voice = &voices_[level];
    } else if (voice_count >= 2) {
      voice = &voices_[1];
    }
    // A voice shorter than longest_ has already stopped at this distance, so it adds nothing.
    if (voice != nullptr && d < voice->size()) x += (*voice)[d];
  }
  return x;
}

}  // namespace mirelon::core
