/*
 * Tests DecodePipeline, which takes decoded stereo float buffers with their sample rate, drops the
 * priming frames, stops at the stated length, converts to a requested rate and hands the kept
 * samples to a DecodeSink. Each sample holds its frame's index, so the sink's contents show
 * exactly which frames survived. The suites cover trimming across buffer shapes, when the length
 * counts as reached, the ways a stem fails, and how much is reserved against a ceiling and the
 * cap. They also check which buffer's rate is adopted, conversion between rates in range, and that
 * a sink's refusal comes back from push.
 */
#include "core/decode/decode_pipeline.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "tests/core/decode/decode_test_support.h"

namespace mirelon::core {
namespace {

using test::RecordingSink;

// Frames first to first + count - 1 of a track, each frame's two samples
// holding its index.
std::vector<float> frames(std::uint64_t first, std::uint64_t count) {
  // Both samples of frame i hold i, so frames(a, n) equals the sink's contents exactly when frames
  // a to a + n - 1 were kept in order.
  std::vector<float> samples;
  for (std::uint64_t i = first; i < first + count; ++i) {
    samples.push_back(static_cast<float>(i));
    samples.push_back(static_cast<float>(i));
  }
  return samples;
}

// Builds a plan whose priming and optional length are given in frames; requested 0 means no
// conversion, with the output at the stream's own rate.
DecodePlan plan(std::uint64_t priming, std::optional<std::uint64_t> length, std::uint32_t rate = 44100,
                std::uint32_t requested = 0) {
  DecodePlan p;
  p.stream_rate = rate;
  p.requested_rate = requested;
  p.priming = ContainerTime::frames(priming);
  if (length) p.length = ContainerTime::frames(*length);
  return p;
}

// The expected output is frames first_kept to first_kept + kept - 1; for example, priming 3 over
// two buffers of 4 with no length keeps frames 3 to 7, five frames.
struct TrimCase {
  const char* name;
  std::uint64_t priming;
  std::optional<std::uint64_t> length;
  std::vector<std::uint64_t> buffers;  // frames per decoded buffer, in order
  std::uint64_t first_kept;
  std::uint64_t kept;
};

class DecodePipelineTrim : public testing::TestWithParam<TrimCase> {};

// Buffer indices continue across pushes, so priming and length are counted over the whole decoded
// stream, not per buffer.
TEST_P(DecodePipelineTrim, KeepsFramesFromThePrimingUpToTheStatedLength) {
  const TrimCase& c = GetParam();
  RecordingSink sink;
  DecodePipeline pipeline(plan(c.priming, c.length), sink);
  std::uint64_t decoded = 0;
  for (std::uint64_t count : c.buffers) {
    ASSERT_TRUE(pipeline.push(frames(decoded, count), 44100).ok());
    decoded += count;
  }
  const auto stem = pipeline.finish();
  ASSERT_TRUE(stem.ok()) << stem.error().text;
  EXPECT_EQ(stem->frames, c.kept);
  EXPECT_EQ(sink.samples(), frames(c.first_kept, c.kept));
}

// The length counts from the stream's start, priming included: priming 2 with length 7 keeps
// frames 2 to 6, and priming 1 with length 5 keeps 4 frames however the empty buffers fall.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodePipelineTrim,
    testing::Values(TrimCase{"nothing_to_trim", 0, std::nullopt, {4, 4}, 0, 8},
                    TrimCase{"priming_inside_the_first_buffer", 3, std::nullopt, {4, 4}, 3, 5},
                    TrimCase{"priming_across_buffers", 6, std::nullopt, {4, 4, 4}, 6, 6},
                    TrimCase{"length_cuts_the_last_buffer", 2, 7, {4, 4}, 2, 5},
                    TrimCase{"length_on_a_buffer_edge", 0, 8, {4, 4}, 0, 8},
                    TrimCase{"empty_buffers_count_nothing", 1, 5, {0, 3, 0, 3}, 1, 4},
                    TrimCase{"length_below_what_is_pushed", 0, 2, {4}, 0, 2}),
    [](const auto& info) { return info.param.name; });

// With no priming, 4 decoded frames are below the length of 6, but 8 decoded frames reach it.
TEST(DecodePipeline, ReachesTheStatedLengthOnceThatManyFramesAreDecoded) {
  RecordingSink sink;
  DecodePipeline pipeline(plan(0, 6), sink);
  EXPECT_FALSE(pipeline.reached_length());
  ASSERT_TRUE(pipeline.push(frames(0, 4), 44100).ok());
  EXPECT_FALSE(pipeline.reached_length());
  ASSERT_TRUE(pipeline.push(frames(4, 4), 44100).ok());
  EXPECT_TRUE(pipeline.reached_length());
}

// Three routes to an empty stem: nothing decoded at all, every frame priming, and priming equal to
// the length. In the first the sink is never begun.
TEST(DecodePipeline, FailsWithoutDecodedOrKeptFrames) {
  RecordingSink none;
  DecodePipeline nothing(plan(0, std::nullopt), none);
  ASSERT_TRUE(nothing.push({}, 44100).ok());
  EXPECT_EQ(nothing.finish().error().text, "decoded zero frames");
  EXPECT_TRUE(none.begun.empty());

  RecordingSink primed;
  DecodePipeline all_priming(plan(8, std::nullopt), primed);
  ASSERT_TRUE(all_priming.push(frames(0, 8), 44100).ok());
  EXPECT_EQ(all_priming.finish().error().text, "empty after priming/padding trim");

  RecordingSink cut;
  DecodePipeline priming_past_length(plan(5, 5), cut);
  ASSERT_TRUE(priming_past_length.push(frames(0, 8), 44100).ok());
  EXPECT_EQ(priming_past_length.finish().error().text, "empty after priming/padding trim");
  EXPECT_TRUE(cut.reserves.empty());  // N not above P: nothing reserved
}

// Priming 3 with length 10 keeps 7 of the 12 pushed frames: 14 samples are reserved once, one
// allocation is made, and capacity equals size, so the reservation was exact.
TEST(DecodePipeline, ReservesTheKeptFramesOnceBeforeHandingOn) {
  RecordingSink sink;
  DecodePipeline pipeline(plan(3, 10), sink);
  ASSERT_TRUE(pipeline.push(frames(0, 6), 44100).ok());
  ASSERT_TRUE(pipeline.push(frames(6, 6), 44100).ok());
  ASSERT_TRUE(pipeline.finish().ok());
  EXPECT_EQ(sink.begun, (std::vector<std::uint32_t>{44100}));
  EXPECT_EQ(sink.reserves, (std::vector<std::uint64_t>{14}));
  EXPECT_EQ(sink.allocations, 1);
  EXPECT_EQ(sink.samples().capacity(), sink.samples().size());
}

// What the length a header states may reserve: nothing when the bytes
// cannot hold it or it is above the cap, never a failure.
struct ReservationCase {
  const char* name;
  std::uint64_t priming;
  // The stated length is a ContainerTime, so its timescale can differ from the rate the decoder
  // reports.
  ContainerTime length;
  std::optional<FrameCeiling> ceiling;
  std::vector<std::uint64_t> reserves;
  std::uint32_t rate = 44100;  // the decoder's, where the container said 44100
};

class DecodePipelineReservation : public testing::TestWithParam<ReservationCase> {};

TEST_P(DecodePipelineReservation, ReservesTheStatedLengthOnlyWhereTheBytesCanHoldIt) {
  const ReservationCase& c = GetParam();
  // Records what is asked and keeps nothing: a reservation at the cap would
  // be 8 GiB.
  class AskedSink final : public DecodeSink {
   public:
    // Only records what is asked; push accepts samples without storing them.
    Status reserve(std::uint64_t samples) override {
      asked.push_back(samples);
      return {};
    }
    Status push(std::span<const float>) override { return {}; }
    std::vector<std::uint64_t> asked;
  };
  AskedSink sink;
  DecodePlan p = plan(c.priming, std::nullopt);
  p.length = c.length;
  p.ceiling = c.ceiling;
  DecodePipeline pipeline(p, sink);
  // A single buffer of 4 frames at the case's rate is enough for the reservation request to be
  // made.
  ASSERT_TRUE(pipeline.push(frames(0, 4), c.rate).ok());
  EXPECT_EQ(sink.asked, c.reserves);
}

// A ceiling at timescale 44100 with one frame per tick; exact marks a hard bound, otherwise it is
// an estimate.
FrameCeiling ceiling(std::uint64_t frames, bool exact) { return {ContainerTime{frames, 1, 44100}, exact}; }
ContainerTime stated(std::uint64_t frames) { return ContainerTime::frames(frames); }

// The cap counts samples, so halving it gives stereo frames; one frame past it must reserve
// nothing.
constexpr std::uint64_t kCapFrames = kMaxReservedSamples / 2;

// Worked cases: length 10 minus priming 3 gives 14 samples. Stated 11 above an estimated ceiling
// of 10 reserves nothing, but an exact ceiling of 10 reserves 10 - 3 = 7 frames. At 88200, stated
// 15 becomes 30 frames, 60 samples, within the doubled ceiling of 32.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodePipelineReservation,
    testing::Values(
        ReservationCase{"no_ceiling_known", 3, stated(10), std::nullopt, {14}},
        ReservationCase{"within_an_estimated_ceiling", 3, stated(10), ceiling(10, false), {14}},
        ReservationCase{"above_an_estimated_ceiling", 3, stated(11), ceiling(10, false), {}},
        ReservationCase{"above_an_exact_ceiling_reserves_up_to_it", 3, stated(11), ceiling(10, true), {14}},
        ReservationCase{"an_exact_ceiling_within_the_priming", 3, stated(11), ceiling(3, true), {}},
        ReservationCase{"at_the_cap", 0, stated(kCapFrames), std::nullopt, {kMaxReservedSamples}},
        ReservationCase{"above_the_cap", 0, stated(kCapFrames + 1), std::nullopt, {}},
        // The decoder doubles the container's rate (HE-AAC): the ceiling
        // doubles with the stated length.
        ReservationCase{"the_ceiling_follows_the_decoders_rate", 0, ContainerTime{15, 1, 44100},
                        ceiling(16, false), {60}, 88200}),
    [](const auto& info) { return info.param.name; });

// Priming and length are in the 44100 timescale while the stream claims 22050; 6144 - 2048 leaves
// 4096 frames kept and 8192 samples reserved.
TEST(DecodePipeline, TheFirstBuffersRateIsAdoptedBeforeAnythingIsHandedOn) {
  // The container said 22050 (HE-AAC's core rate); the decoder gives 44100.
  DecodePlan p;
  p.stream_rate = 22050;
  p.priming = {2048, 1, 44100};  // in the track's timescale
  p.length = ContainerTime{4096 + 2048, 1, 44100};
  RecordingSink sink;
  DecodePipeline pipeline(p, sink);
  EXPECT_FALSE(pipeline.reached_length());
  ASSERT_TRUE(pipeline.push(frames(0, 4096), 44100).ok());
  ASSERT_TRUE(pipeline.push(frames(4096, 4096), 0).ok());  // a buffer without a rate keeps it
  const auto stem = pipeline.finish();
  ASSERT_TRUE(stem.ok()) << stem.error().text;
  EXPECT_EQ(*stem, (DecodedStem{4096, 44100, 44100}));
  EXPECT_EQ(sink.begun, (std::vector<std::uint32_t>{44100}));
  EXPECT_EQ(sink.reserves, (std::vector<std::uint64_t>{2 * 4096}));
  EXPECT_EQ(sink.samples(), frames(2048, 4096));
}

// The first buffer is handed on before the second one's rate mismatch fails the push, so the sink
// holds 4 frames.
TEST(DecodePipeline, ALaterRateChangeFailsTheStem) {
  RecordingSink sink;
  DecodePipeline pipeline(plan(0, std::nullopt), sink);
  ASSERT_TRUE(pipeline.push(frames(0, 4), 44100).ok());
  const Status changed = pipeline.push(frames(4, 4), 48000);
  ASSERT_FALSE(changed.ok());
  EXPECT_EQ(changed.error().text, "decoder: the sample rate changed from 44100 to 48000 Hz");
  EXPECT_EQ(sink.frames(), 4u);
}

// kept is the number of frames pushed and frames is the expected output count; with no expected
// count the stem fails with error.
struct RateCase {
  const char* name;
  std::uint32_t source;
  std::uint32_t requested;
  std::optional<std::uint64_t> length;
  std::uint64_t kept;
  std::optional<std::uint64_t> frames;  // none: fails with `error`
  const char* error = "";
};

class DecodePipelineRates : public testing::TestWithParam<RateCase> {};

TEST_P(DecodePipelineRates, ConvertOnlyBetweenDifferentRatesInRange) {
  const RateCase& c = GetParam();
  RecordingSink sink;
  DecodePipeline pipeline(plan(0, c.length, c.source, c.requested), sink);
  const Status pushed = pipeline.push(frames(0, c.kept), c.source);
  // A failed push is wrapped as a failed result, so push and finish errors are checked the same
  // way.
  const auto stem = pushed.ok() ? pipeline.finish() : Result<DecodedStem>(fail(pushed.error()));
  if (!c.frames) {
    ASSERT_FALSE(stem.ok());
    EXPECT_EQ(stem.error().text, c.error);
    return;
  }
  ASSERT_TRUE(stem.ok()) << stem.error().text;
  // Requested rate 0 means the output stays at the source rate.
  const std::uint32_t output = c.requested != 0 ? c.requested : c.source;
  EXPECT_EQ(*stem, (DecodedStem{*c.frames, c.source, output}));
  EXPECT_EQ(sink.frames(), *c.frames);
  EXPECT_EQ(sink.begun, (std::vector<std::uint32_t>{output}));
  // With a stated length, the reservation is counted in output frames.
  if (c.length) {
    // Reserved once, exactly: the array is never reallocated.
    EXPECT_EQ(sink.reserves, (std::vector<std::uint64_t>{2 * *c.frames}));
    EXPECT_EQ(sink.allocations, 1);
  }
}

// 44100 frames at 44100 Hz give 48001 frames at 48000 Hz. 500 Hz passes only because nothing is
// converted. Both source and output rates must lie within 1000 to 768000 Hz.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecodePipelineRates,
    testing::Values(
        RateCase{"own_rate_kept", 22050, 0, 1000, 1000, 1000},
        RateCase{"same_rate_not_converted", 48000, 48000, 1000, 1000, 1000},
        RateCase{"odd_rate_kept_without_a_resampler", 500, 0, std::nullopt, 100, 100},
        RateCase{"44100_to_48000", 44100, 48000, 44100, 44100, 48001},
        RateCase{"48000_to_44100", 48000, 44100, 48000, 48000, 44100},
        RateCase{"96000_to_48000_unstated_length", 96000, 48000, std::nullopt, 9600, 4800},
        RateCase{"source_below_the_range", 999, 48000, 1000, 1000, std::nullopt,
                 "resampler: 999 Hz is outside 1000 to 768000 Hz"},
        RateCase{"source_above_the_range", 768001, 48000, 1000, 1000, std::nullopt,
                 "resampler: 768001 Hz is outside 1000 to 768000 Hz"},
        RateCase{"output_above_the_range", 48000, 800000, 1000, 1000, std::nullopt,
                 "resampler: 800000 Hz is outside 1000 to 768000 Hz"}),
    [](const auto& info) { return info.param.name; });

// A stated length makes the first push call reserve, so its error comes back; with no length the
// push reaches the sink's push and returns that error instead.
TEST(DecodePipeline, TheSinksRefusalEndsTheDecode) {
  class RefusingSink final : public DecodeSink {
   public:
    Status reserve(std::uint64_t) override { return fail("storage full"); }
    Status push(std::span<const float>) override { return fail("disk gone"); }
  };
  RefusingSink sink;
  DecodePipeline reserving(plan(0, 100), sink);
  EXPECT_EQ(reserving.push(frames(0, 4), 44100).error().text, "storage full");
  DecodePipeline pushing(plan(0, std::nullopt), sink);
  EXPECT_EQ(pushing.push(frames(0, 4), 44100).error().text, "disk gone");
}

}  // namespace
}  // namespace mirelon::core
