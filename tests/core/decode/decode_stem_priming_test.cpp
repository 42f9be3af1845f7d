// The encoder's priming, read from MP4 edit lists and cut once from the
// front of the decoded track.

#include "core/decode/decode_stem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "tests/core/decode/decode_test_support.h"

namespace mirelon::test {
namespace {

using namespace audio;

constexpr std::uint64_t kSignalFrames = 12000;
// FFmpeg's AAC encoder primes with 1024 frames: its edit list says so, and
// its sample table states the priming plus the signal.
constexpr std::uint64_t kEncoderPriming = 1024;
constexpr std::uint64_t kStated = kSignalFrames + kEncoderPriming;

const Signal& source() {
  static const Signal signal = noise(kSignalFrames, 44100, 2, 21, 0.3f);
  return signal;
}

const Bytes& plain_m4a() {
  static const Bytes file = m4a(source());
  return file;
}

struct PrimingCase {
  const char* name;
  std::function<void(Mp4File&)> edit;
  std::uint64_t priming;  // frames expected to be cut from the front
};

class M4aPriming : public testing::TestWithParam<PrimingCase> {};

TEST_P(M4aPriming, CutsTheDecodedTracksPrimingOnce) {
  const PrimingCase& c = GetParam();
  Mp4File file(plain_m4a());
  c.edit(file);
  const Decoded decoded = decode(file.bytes());
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.frames(), kStated - c.priming);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, M4aPriming,
    testing::Values(
        PrimingCase{"as_encoded", [](Mp4File&) {}, kEncoderPriming},
        PrimingCase{"empty_edit_then_2112",
                    [](Mp4File& f) { f.set_edit_list(0, {{500, -1}, {1000, 2112}}); }, 2112},
        PrimingCase{"version_1_entries",
                    [](Mp4File& f) { f.set_edit_list(0, {{500, -1}, {1000, 512}}, 1); }, 512},
        PrimingCase{"no_edit_list", [](Mp4File& f) { f.remove_edit_list(0); }, 0},
        PrimingCase{"only_empty_edits", [](Mp4File& f) { f.set_edit_list(0, {{1000, -1}}); }, 0},
        // The decoded (first, enabled) trak does not decide: the next trak does.
        PrimingCase{"only_empty_edits_then_the_next_trak",
                    [](Mp4File& f) {
                      f.duplicate_trak(0, 2).set_track_enabled(1, false);
                      f.set_edit_list(0, {{1000, -1}}).set_edit_list(1, {{1000, 2112}});
                    },
                    2112},
        // The audio decoded is the second trak: its own edit list decides,
        // not the first trak's.
        PrimingCase{"the_decoded_second_traks_own_list",
                    [](Mp4File& f) {
                      f.duplicate_trak(0, 2).set_track_enabled(0, false);
                      f.set_edit_list(0, {{1000, 2112}}).set_edit_list(1, {{1000, 1024}});
                    },
                    1024},
        // No trak marked default: the first audio trak with a known codec.
        PrimingCase{"no_default_trak_decodes_the_first",
                    [](Mp4File& f) {
                      f.duplicate_trak(0, 2).set_track_enabled(0, false).set_track_enabled(1, false);
                      f.set_edit_list(0, {{1000, 2112}}).set_edit_list(1, {{1000, 1024}});
                    },
                    2112},
        // Media time 2048 in a timescale of twice the rate is 1024 frames
        // (and the sample table, in the same ticks, still states kStated).
        PrimingCase{"timescale_twice_the_rate", [](Mp4File& f) { f.multiply_timescale(0, 2); },
                    kEncoderPriming}),
    [](const auto& info) { return info.param.name; });

TEST(M4aPriming, PrimingAsLongAsTheTrackLeavesNothing) {
  const Bytes file = Mp4File(plain_m4a()).set_edit_list(0, {{1000, kStated}}).bytes();
  EXPECT_EQ(decode(file).error(), "empty after priming/padding trim");
}

// The lag at which the decoded left channel best matches the source's.
int best_lag(const std::vector<float>& decoded, const Signal& signal, int max_lag) {
  constexpr std::size_t kWindow = 4096;
  double best = -1.0;
  int lag_found = 0;
  for (int lag = -max_lag; lag <= max_lag; ++lag) {
    double sum = 0.0;
    for (std::size_t i = static_cast<std::size_t>(max_lag); i < kWindow + max_lag; ++i) {
      sum += decoded[2 * i] * signal.at(static_cast<std::uint64_t>(static_cast<long>(i) + lag), 0);
    }
    if (sum > best) {
      best = sum;
      lag_found = lag;
    }
  }
  return lag_found;
}

TEST(M4aPriming, IsCutFromTheFront) {
  const Decoded as_encoded = decode(plain_m4a());
  ASSERT_TRUE(as_encoded.ok()) << as_encoded.error();
  EXPECT_EQ(best_lag(as_encoded.sink.samples(), source(), 1200), 0);

  // 2112 frames of priming cut where the encoder primed 1024: the stem
  // starts 1088 frames into the source.
  const Bytes later = Mp4File(plain_m4a()).set_edit_list(0, {{1000, 2112}}).bytes();
  const Decoded cut = decode(later);
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(best_lag(cut.sink.samples(), source(), 1200), 1088);
}

}  // namespace
}  // namespace mirelon::test
