#pragma once
// Finds the gaps in a recording of a periodic song: where the recording
// stops following the song (the sink played silence because a client's
// buffer ran dry, or the song came back at another place), how long the song
// was missing and how much of it was skipped.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace mirelon::bench {

// 1 ms at 48 kHz: anything shorter is not counted as a gap.
inline constexpr std::size_t kMinGapFrames = 48;

struct Gap {
  std::size_t at_frame = 0;         // in the recording, where the song stopped
  std::size_t missing_frames = 0;   // recording frames without the song
  std::int64_t skipped_frames = 0;  // song frames never heard (negative: heard twice)
};

struct GapReport {
  bool found = false;               // the song was found in the recording
  std::size_t start_frame = 0;      // where the measurement began
  std::size_t measured_frames = 0;  // at most the window asked for
  bool lost = false;                // the song stopped and never came back
  std::vector<Gap> gaps;            // each at least kMinGapFrames missing or skipped
};

// `recording` and `period` are interleaved stereo; `period` is one period of
// the song. Measures `window_frames` from the first place, past the song's
// start, where the recording follows the song.
GapReport find_gaps(std::span<const float> recording, std::span<const float> period, std::size_t window_frames);

}  // namespace mirelon::bench
