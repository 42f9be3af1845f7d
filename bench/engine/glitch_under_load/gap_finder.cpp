#include "bench/engine/glitch_under_load/gap_finder.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace mirelon::bench {
namespace {

constexpr std::size_t kChannels = 2;
// Far above the rounding of a mixer's sums, far below any audible change.
constexpr float kTolerance = 1e-4F;
// The frames that must follow the song to find a place in it.
constexpr std::size_t kMatchFrames = 96;
// Skipped after the song first sounds: the start's own fade-in.
constexpr std::size_t kStartFrames = 960;
// How long past a gap's start the song is looked for before it counts as lost.
constexpr std::size_t kLookAheadFrames = 2 * 48000;

class Follower {
 public:
  Follower(std::span<const float> recording, std::span<const float> period)
      : recording_(recording),
        period_(period),
        frames_(recording.size() / kChannels),
        period_frames_(period.size() / kChannels) {}

  std::size_t frames() const { return frames_; }
  std::size_t period_frames() const { return period_frames_; }

  // Whether recording frame `frame` is song frame `place` of the period.
  bool matches(std::size_t frame, std::size_t place) const {
    for (std::size_t channel = 0; channel < kChannels; ++channel) {
      if (std::fabs(recording_[frame * kChannels + channel] - period_[place * kChannels + channel]) > kTolerance) {
        return false;
      }
    }
    return true;
  }

  bool silent(std::size_t frame) const {
    return recording_[frame * kChannels] == 0.0F && recording_[frame * kChannels + 1] == 0.0F;
  }

  // The place in the period that the recording follows for kMatchFrames from
  // `frame`, if any.
  std::optional<std::size_t> place_of(std::size_t frame) const {
    if (frame + kMatchFrames > frames_) return std::nullopt;
    for (std::size_t place = 0; place < period_frames_; ++place) {
      std::size_t k = 0;
      while (k < kMatchFrames && matches(frame + k, (place + k) % period_frames_)) ++k;
      if (k == kMatchFrames) return place;
    }
    return std::nullopt;
  }

  // From `frame` on, the first frame where the recording follows the song
  // again, and the place there; skips silence quickly.
  std::optional<std::pair<std::size_t, std::size_t>> next_match(std::size_t frame, std::size_t limit) const {
    for (; frame < limit && frame + kMatchFrames <= frames_; ++frame) {
      if (silent(frame)) continue;
      if (auto place = place_of(frame)) return std::pair{frame, *place};
    }
    return std::nullopt;
  }

 private:
  std::span<const float> recording_;
  std::span<const float> period_;
  std::size_t frames_;
  std::size_t period_frames_;
};

// The difference b - a of two places in a period, in [-period/2, period/2).
std::int64_t place_difference(std::size_t a, std::size_t b, std::size_t period) {
  const auto p = static_cast<std::int64_t>(period);
  std::int64_t d = (static_cast<std::int64_t>(b) - static_cast<std::int64_t>(a)) % p;
  if (d < 0) d += p;
  if (d >= p / 2) d -= p;
  return d;
}

}  // namespace

GapReport find_gaps(std::span<const float> recording, std::span<const float> period, std::size_t window_frames) {
  GapReport report;
  const Follower song(recording, period);
  if (song.period_frames() == 0) return report;

  std::size_t first_sound = 0;
  while (first_sound < song.frames() && song.silent(first_sound)) ++first_sound;
  const auto start = song.next_match(first_sound + kStartFrames, song.frames());
  if (!start) return report;
  report.found = true;
  report.start_frame = start->first;

  const std::size_t end = std::min(song.frames(), start->first + window_frames);
  std::size_t frame = start->first;
  std::size_t place = start->second;
  while (frame < end) {
    if (song.matches(frame, place)) {
      ++frame;
      place = (place + 1) % song.period_frames();
      continue;
    }
    const auto again = song.next_match(frame, frame + kLookAheadFrames);
    if (!again) {
      report.lost = true;
      report.gaps.push_back(Gap{frame, end - frame, 0});
      frame = end;
      break;
    }
    Gap gap{frame, again->first - frame, place_difference(place, again->second, song.period_frames())};
    if (gap.missing_frames >= kMinGapFrames || std::abs(gap.skipped_frames) >= std::int64_t{kMinGapFrames}) {
      report.gaps.push_back(gap);
    }
    frame = again->first;
    place = again->second;
  }
  report.measured_frames = std::min(frame, end) - start->first;
  return report;
}

}  // namespace mirelon::bench
