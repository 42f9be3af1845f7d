#pragma once
// The benchmark song's stems: generated stereo music, each stem in its own
// key, so that no two stems encode to the same bytes.

#include <cstddef>
#include <cstdint>

#include "tests/support/audio/signal.h"

namespace mirelon::bench {

// `seconds` of stereo at `rate`: a chord of harmonic tones on the stem's own
// root, struck on every beat at 120 beats per minute and decaying, with a
// little noise; peaks near -6 dBFS. The same every run.
test::audio::Signal stem_music(std::size_t stem, std::uint32_t rate, std::uint64_t seconds);

}  // namespace mirelon::bench
