#include "core/decode/stem_resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "core/decode/fft_rate_converter.h"
#include "tests/core/decode/converter_model.h"
#include "tests/core/decode/resampler_quality.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::core {
namespace {

using test::channel;
using test::CollectingSink;
using test::resample_all;
using test::stereo_sine;

struct RatePair {
  std::uint32_t from;
  std::uint32_t to;
};

TEST(StemResamplerBlocks, FollowTheRates) {
  struct Case {
    RatePair rates;
    std::uint64_t in, out;
  };
  const Case cases[] = {
      {{44100, 48000}, 1029, 1120},   {{48000, 44100}, 1120, 1029}, {{96000, 48000}, 1024, 512},
      {{48000, 48000}, 1024, 1024},   {{8000, 48000}, 1024, 6144},  {{22050, 44100}, 1024, 2048},
      {{44101, 48000}, 44101, 48000},  // coprime: one block of a whole second
  };
  for (const auto& c : cases) {
    EXPECT_EQ(converter_blocks(c.rates.from, c.rates.to), (ConverterBlocks{c.in, c.out}))
        << c.rates.from << " to " << c.rates.to;
  }
  for (const auto& c : std::span(cases).first(3)) {
    auto resampler = StemResampler::create(c.rates.from, c.rates.to);
    ASSERT_TRUE(resampler.ok()) << resampler.error().text;
    EXPECT_EQ(resampler->fft_input_size(), c.in);
    EXPECT_EQ(resampler->fft_output_size(), c.out);
  }
}

// Each call converts whole blocks, a few of them where blocks are small;
// whatever sizes are fastest, each transform holds a call and the block its
// filtering carries over (the filtered call's length), and both span the
// same time.
TEST(StemResamplerBlocks, TransformsHoldACallAndABlockInTheBlocksRatio) {
  struct Case {
    RatePair rates;
    std::uint64_t blocks_per_call;
  };
  const Case cases[] = {{{44100, 48000}, 7}, {{48000, 44100}, 7}, {{96000, 48000}, 8},
                        {{11025, 44100}, 2}, {{44101, 48000}, 1}, {{48000, 48000}, 8}};
  for (const auto& c : cases) {
    auto converter = FftRateConverter::create(c.rates.from, c.rates.to);
    ASSERT_TRUE(converter.ok()) << converter.error().text;
    const ConverterBlocks& blocks = converter->blocks();
    EXPECT_EQ(blocks, converter_blocks(c.rates.from, c.rates.to));
    EXPECT_EQ(converter->input_frames(), c.blocks_per_call * blocks.input_frames);
    EXPECT_EQ(converter->output_frames(), c.blocks_per_call * blocks.output_frames);
    EXPECT_GE(converter->input_points(), converter->input_frames() + blocks.input_frames);
    EXPECT_GE(converter->output_points(), converter->output_frames() + blocks.output_frames);
    EXPECT_EQ(converter->input_points() * blocks.output_frames, converter->output_points() * blocks.input_frames)
        << c.rates.from << " to " << c.rates.to;
  }
}

TEST(StemResamplerBlocks, RatesOutsideTheRangeFail) {
  const RatePair refused[] = {{0, 48000},   {48000, 0},      {0, 0},
                              {999, 48000}, {48000, 768001}, {4294967295u, 44100}};
  for (const auto& rates : refused) {
    auto resampler = StemResampler::create(rates.from, rates.to);
    ASSERT_FALSE(resampler.ok()) << rates.from << " to " << rates.to;
    EXPECT_EQ(resampler.error().text.rfind("resampler: ", 0), 0u) << resampler.error().text;
  }
  // The ends of the range are fine, however lopsided the blocks.
  for (const auto& rates : {RatePair{1000, 768000}, RatePair{768000, 1000}}) {
    auto resampler = StemResampler::create(rates.from, rates.to);
    EXPECT_TRUE(resampler.ok()) << resampler.error().text;
  }
}

TEST(ResampledFrameCount, RoundsUpInSixtyFourBitFloats) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t frames, in, out, expected;
  };
  const Case cases[] = {
      {44100, 1029, 1120, 48001},  // the ratio's rounding lands just above 48000
      {48000, 1120, 1029, 44100},
      {1000, 1024, 512, 500},
      {1001, 1024, 512, 501},
      {0, 1029, 1120, 0},
      {1, 1029, 1120, 2},
      {kMax, 1029, 1120, kMax},
      {kMax, 1024, 512, 9223372036854775808ull},  // 2^63, the nearest double
      {5, 0, 1120, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(resampled_frame_count(c.frames, c.in, c.out), c.expected)
        << c.frames << " at " << c.in << "/" << c.out;
  }
}

TEST(StemResampler, GivesExactlyTheRoundedUpFrameCount) {
  struct Case {
    RatePair rates;
    std::uint64_t frames;
    std::uint64_t run_frames;
    std::uint64_t expected;
  };
  const Case cases[] = {
      {{44100, 48000}, 44100, 4096, 48001}, {{48000, 44100}, 48000, 1000, 44100},
      {{96000, 48000}, 1000, 333, 500},     {{44100, 48000}, 1, 1, 2},
      {{44100, 48000}, 1029, 1029, 1120},   {{48000, 44100}, 3 * 1120 + 17, 64, 3103},
      {{22050, 48000}, 12345, 999, 26874},
  };
  for (const auto& c : cases) {
    auto resampler = StemResampler::create(c.rates.from, c.rates.to);
    ASSERT_TRUE(resampler.ok()) << resampler.error().text;
    CollectingSink sink;
    const auto input = stereo_sine(440.0, c.rates.from, c.frames, 0.5);
    for (std::size_t at = 0; at < input.size(); at += 2 * c.run_frames) {
      const std::size_t count = std::min<std::size_t>(2 * c.run_frames, input.size() - at);
      ASSERT_TRUE(resampler->feed(std::span(input).subspan(at, count), sink).ok());
    }
    auto total = resampler->finish(c.frames, sink);
    ASSERT_TRUE(total.ok()) << total.error().text;
    EXPECT_EQ(*total, c.expected) << c.frames << " frames from " << c.rates.from;
    EXPECT_EQ(sink.frames(), c.expected) << c.frames << " frames from " << c.rates.from;
  }
}

// A click at input frame p comes out centred on frame p x to / from: the
// delay is removed exactly, also for a click in the zero-padded last block and
// for an odd output block (48 to 44.1 kHz, delay 514).
TEST(StemResampler, ClicksLandWhereTheInputHadThem) {
  struct Case {
    RatePair rates;
    std::uint64_t frames;
    std::uint64_t click_in;
    std::uint64_t click_out;
  };
  const Case cases[] = {
      {{44100, 48000}, 8000, 147 * 20, 160 * 20},
      {{44100, 48000}, 3 * 1029 + 300, 3 * 1029 + 147, 160 * 22},  // in the last, partial block
      {{44100, 48000}, 500, 294, 320},                             // shorter than one block
      {{48000, 44100}, 8000, 160 * 20, 147 * 20},
      {{48000, 44100}, 4 * 1120 + 200, 4 * 1120 + 160, 147 * 29},
      {{96000, 48000}, 6000, 4000, 2000},
      {{22050, 48000}, 6000, 147 * 30, 320 * 30},
  };
  for (const auto& c : cases) {
    std::vector<float> input(2 * c.frames, 0.0f);
    input[2 * c.click_in] = 1.0f;       // left
    input[2 * c.click_in + 1] = -0.5f;  // right, other sign and level
    auto output = resample_all(c.rates.from, c.rates.to, input, 700);
    ASSERT_TRUE(output.ok()) << output.error().text;
    const auto left = channel(*output, 0);
    const auto right = channel(*output, 1);
    ASSERT_LT(c.click_out + 1, left.size());
    const auto peak = std::max_element(left.begin(), left.end()) - left.begin();
    EXPECT_EQ(static_cast<std::uint64_t>(peak), c.click_out)
        << c.rates.from << " to " << c.rates.to;
    // Centred: the response is symmetric around the click.
    EXPECT_NEAR(left[c.click_out - 1], left[c.click_out + 1], 1e-6);
    EXPECT_NEAR(left[c.click_out - 5], left[c.click_out + 5], 1e-6);
    for (std::size_t n = 0; n < left.size(); ++n) ASSERT_NEAR(right[n], -0.5 * left[n], 1e-6) << n;
  }
}

// A band-limited tone comes out as the same tone at the new rate, sample for
// sample: any error in the delay (even half a frame) would show here.
TEST(StemResampler, TonesKeepTheirPhase) {
  const RatePair cases[] = {{44100, 48000}, {48000, 44100}, {96000, 48000},
                            {32000, 44100}, {11025, 44100}, {44101, 48000}};
  constexpr double kToneHz = 1234.5;
  for (const auto& rates : cases) {
    const std::uint64_t frames = 2 * rates.from;  // two seconds
    auto output = resample_all(rates.from, rates.to, stereo_sine(kToneHz, rates.from, frames, 0.5));
    ASSERT_TRUE(output.ok()) << output.error().text;
    const auto expected = stereo_sine(kToneHz, rates.to, output->size() / 2, 0.5);
    double worst = 0.0;
    for (std::size_t n = 2 * test::kEdgeFrames; n + 2 * test::kEdgeFrames < expected.size(); ++n) {
      worst = std::max(worst, std::abs(double{(*output)[n]} - expected[n]));
    }
    EXPECT_LT(worst, 1e-5) << rates.from << " to " << rates.to;
  }
}

// Every common stem rate to both common output rates: more transform sizes
// than the plan cache keeps, so the later ones are planned by estimate.
TEST(StemResampler, CommonRatesKeepTonesInPlace) {
  constexpr std::uint32_t kStemRates[] = {8000,  11025, 16000, 22050, 24000, 32000,
                                          44100, 48000, 88200, 96000, 176400, 192000};
  constexpr double kToneHz = 1000.0;
  for (std::uint32_t to : {44100u, 48000u}) {
    for (std::uint32_t from : kStemRates) {
      if (from == to) continue;
      const std::uint64_t frames = from / 2;
      auto output = resample_all(from, to, stereo_sine(kToneHz, from, frames, 0.5));
      ASSERT_TRUE(output.ok()) << output.error().text;
      const ConverterBlocks blocks = converter_blocks(from, to);
      ASSERT_EQ(output->size() / 2,
                resampled_frame_count(frames, blocks.input_frames, blocks.output_frames));
      const auto expected = stereo_sine(kToneHz, to, output->size() / 2, 0.5);
      double worst = 0.0;
      for (std::size_t n = 2 * 2048; n + 2 * 2048 < expected.size(); ++n) {
        worst = std::max(worst, std::abs(double{(*output)[n]} - expected[n]));
      }
      EXPECT_LT(worst, 1e-5) << from << " to " << to;
    }
  }
}

TEST(StemResampler, DcPassesAtUnityGain) {
  for (const auto& rates :
       {RatePair{44100, 48000}, RatePair{48000, 44100}, RatePair{96000, 48000}}) {
    std::vector<float> input(2 * 20000);
    for (std::size_t n = 0; n < input.size(); n += 2) {
      input[n] = 0.25f;
      input[n + 1] = -0.75f;
    }
    auto output = resample_all(rates.from, rates.to, input);
    ASSERT_TRUE(output.ok()) << output.error().text;
    // Past the filter's reach from either end, the level is the input's.
    for (std::size_t n = 2 * 2048; n + 2 * 2048 < output->size(); n += 2) {
      ASSERT_NEAR((*output)[n], 0.25, 2e-6) << n;
      ASSERT_NEAR((*output)[n + 1], -0.75, 2e-6) << n;
    }
  }
}

// Both channels share one transform; neither may leak into the other.
TEST(StemResampler, ChannelsStayApart) {
  for (const auto& rates : {RatePair{44100, 48000}, RatePair{48000, 44100}}) {
    for (int loud : {0, 1}) {
      auto input = stereo_sine(3000.0, rates.from, 3 * rates.from / 2);
      for (std::size_t n = 1 - loud; n < input.size(); n += 2) input[n] = 0.0f;
      auto output = resample_all(rates.from, rates.to, input);
      ASSERT_TRUE(output.ok()) << output.error().text;
      const auto quiet = channel(*output, 1 - loud);
      double worst = 0.0;
      for (double v : quiet) worst = std::max(worst, std::abs(v));
      EXPECT_LT(worst, 1e-6) << "loud channel " << loud;  // below -120 dB
    }
  }
}

// How the samples arrive (one frame at a time, odd runs, whole blocks) makes
// no difference to a single bit of the result.
TEST(StemResampler, RunLengthsDoNotChangeTheResult) {
  const auto input = stereo_sine(5000.0, 44100, 9000, 0.8);
  auto whole = resample_all(44100, 48000, input, 9000);
  ASSERT_TRUE(whole.ok());
  for (std::uint64_t run : {1, 7, 1028, 1029, 1030, 4096}) {
    auto runs = resample_all(44100, 48000, input, run);
    ASSERT_TRUE(runs.ok());
    EXPECT_EQ(*runs, *whole) << "runs of " << run;
  }
}

class FailingSink final : public DecodeSink {
 public:
  explicit FailingSink(std::uint64_t good_pushes) : good_pushes_(good_pushes) {}
  Status reserve(std::uint64_t) override { return {}; }
  Status push(std::span<const float>) override {
    if (good_pushes_ == 0) return fail("out of memory while decoding the stem");
    --good_pushes_;
    return {};
  }

 private:
  std::uint64_t good_pushes_;
};

TEST(StemResampler, SinkFailuresEndTheConversionWithTheirText) {
  const auto input = stereo_sine(440.0, 44100, 20000);  // a few converter calls
  {
    auto resampler = StemResampler::create(44100, 48000);
    ASSERT_TRUE(resampler.ok());
    FailingSink sink(0);
    Status fed = resampler->feed(input, sink);
    ASSERT_FALSE(fed.ok());
    EXPECT_EQ(fed.error().text, "out of memory while decoding the stem");
  }
  {
    auto resampler = StemResampler::create(44100, 48000);
    ASSERT_TRUE(resampler.ok());
    FailingSink sink(100);
    ASSERT_TRUE(resampler->feed(input, sink).ok());
    FailingSink refusing(0);
    auto total = resampler->finish(20000, refusing);
    ASSERT_FALSE(total.ok());
    EXPECT_EQ(total.error().text, "out of memory while decoding the stem");
  }
}

TEST(StemResampler, HalfFramesAreRefused) {
  auto resampler = StemResampler::create(44100, 48000);
  ASSERT_TRUE(resampler.ok());
  CollectingSink sink;
  const std::vector<float> three(3, 0.0f);
  Status fed = resampler->feed(three, sink);
  ASSERT_FALSE(fed.ok());
  EXPECT_EQ(fed.error().text.rfind("resample input: ", 0), 0u) << fed.error().text;
}

// A sink with room made in advance, as the in-memory sink has after its
// reservation.
class FixedSink final : public DecodeSink {
 public:
  explicit FixedSink(std::size_t samples) : samples_(samples) {}
  Status reserve(std::uint64_t) override { return {}; }
  Status push(std::span<const float> samples) override {
    if (samples.size() > samples_.size() - used_) return fail("full");
    std::copy(samples.begin(), samples.end(), samples_.begin() + used_);
    used_ += samples.size();
    return {};
  }
  std::size_t used() const { return used_; }

 private:
  std::vector<float> samples_;
  std::size_t used_ = 0;
};

TEST(StemResampler, FeedAndFinishNeverAllocate) {
  const auto input = stereo_sine(440.0, 44100, 44100);
  auto resampler = StemResampler::create(44100, 48000);
  ASSERT_TRUE(resampler.ok());
  FixedSink sink(2 * 48001);
  std::uint64_t total = 0;
  {
    test::NoAllocationScope no_allocation;
    for (std::size_t at = 0; at < input.size(); at += 2 * 1000) {
      const std::size_t count = std::min<std::size_t>(2 * 1000, input.size() - at);
      if (!resampler->feed(std::span(input).subspan(at, count), sink).ok()) break;
    }
    auto finished = resampler->finish(44100, sink);
    if (finished.ok()) total = *finished;
  }
  EXPECT_EQ(total, 48001u);
  EXPECT_EQ(sink.used(), 2u * 48001u);
}

// The converter computes what its design says, to within 32-bit rounding:
// a noise stem against the design computed directly in 64-bit floats, at the
// start, around the edges of the first blocks and of the converter's calls,
// and over the zero-padded end. Faster transforms, other block sizes or
// fewer copies must leave the output where it was.
TEST(StemResampler, MatchesTheDesignComputedDirectly) {
  for (const RatePair rates : {RatePair{44100, 48000}, RatePair{48000, 44100}}) {
    auto converter = FftRateConverter::create(rates.from, rates.to);
    ASSERT_TRUE(converter.ok()) << converter.error().text;
    const std::uint64_t call_in = converter->input_frames();
    // Three calls' worth and part of a fourth, which is padded with zeros.
    const std::uint64_t frames = 3 * call_in + call_in / 3;
    std::vector<float> input(2 * frames);
    std::uint32_t seed = 7;
    for (float& sample : input) {
      seed = seed * 1664525u + 1013904223u;
      sample = static_cast<float>(static_cast<double>(seed) / 4294967296.0 - 0.5);
    }
    auto output = resample_all(rates.from, rates.to, input, 1000);
    ASSERT_TRUE(output.ok()) << output.error().text;
    const std::uint64_t out_frames = output->size() / 2;

    const test::ConverterModel model(rates.from, rates.to, input);
    const ConverterBlocks blocks = converter_blocks(rates.from, rates.to);
    const std::uint64_t call_out = converter->output_frames();
    const std::uint64_t delay = blocks.output_frames / 2;
    std::vector<std::uint64_t> starts = {0, blocks.output_frames - delay, 2 * blocks.output_frames - delay,
                                         out_frames - 40};
    for (std::uint64_t call = 1; call <= 3; ++call) starts.push_back(call * call_out - delay - 20);
    double error = 0.0, signal = 0.0;
    for (const std::uint64_t start : starts) {
      for (std::uint64_t m = start; m < std::min(start + 40, out_frames); ++m) {
        const auto [left, right] = model.frame(m);
        error += std::pow((*output)[2 * m] - left, 2) + std::pow((*output)[2 * m + 1] - right, 2);
        signal += left * left + right * right;
      }
    }
    EXPECT_LT(10.0 * std::log10(error / signal), -120.0) << rates.from << " to " << rates.to;
    std::printf("%u to %u: %.1f dB from the design\n", rates.from, rates.to, 10.0 * std::log10(error / signal));
  }
}

// The meters behind the quality figures read known signals right.
TEST(StemResamplerQuality, MetersReadKnownSignals) {
  constexpr std::uint32_t kRate = 48000;
  std::vector<double> tone_and_spur(kRate);
  std::vector<double> faint(kRate);
  for (std::size_t n = 0; n < tone_and_spur.size(); ++n) {
    const double t = static_cast<double>(n) / kRate;
    tone_and_spur[n] = std::sin(2 * std::numbers::pi * 997.0 * t + 0.3) +
                       1e-4 * std::sin(2 * std::numbers::pi * 2991.0 * t);
    faint[n] = 1e-5 * std::sin(2 * std::numbers::pi * 21100.0 * t + 1.0);
  }
  EXPECT_NEAR(test::thd_plus_n_db(tone_and_spur, 997.0, kRate), -80.0, 0.01);
  EXPECT_NEAR(test::level_db(faint, 21100.0, kRate), -100.0, 0.01);
}

// The measured figures are the benchmark's to report; this bound only catches
// a broken filter (a wrong window, cutoff or scaling lands far above it).
TEST(StemResamplerQuality, LowDistortionAndAliasing) {
  auto quality = test::measure_resampler_quality();
  ASSERT_TRUE(quality.ok()) << quality.error().text;
  EXPECT_LT(quality->thd_plus_n_db, -95.0);
  EXPECT_LT(quality->alias_db, -95.0);
  std::printf("thd+n %.1f dB, alias %.1f dB\n", quality->thd_plus_n_db, quality->alias_db);
}

}  // namespace
}  // namespace mirelon::core
