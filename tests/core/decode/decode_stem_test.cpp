// decode_stem on real files: what each container states about its length,
// channel folding, sample formats, rates, and how the sink is filled.

#include "core/decode/decode_stem.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <functional>
#include <limits>
#include <optional>

#include "core/decode/ffmpeg_handles.h"
#include "tests/core/decode/decode_test_support.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::test {
namespace {

using namespace audio;

constexpr std::uint64_t kFrames = 10000;

// FLAC options: the count STREAMINFO states, and blocks the decoder rejects.
FlacOptions stating(std::uint64_t frames, std::vector<std::uint32_t> broken_blocks = {}) {
  FlacOptions options;
  options.stated_frames = frames;
  options.broken_blocks = std::move(broken_blocks);
  return options;
}

const Signal& stem_signal() {
  static const Signal signal = tone(kFrames, 44100, 2, 440.0);
  return signal;
}

// ---- what each container states ------------------------------------------

// The number of ADTS frames (1024 audio frames each) in a file.
std::uint64_t adts_audio_frames(const Bytes& file) {
  std::uint64_t count = 0;
  for (std::size_t at = 0; at + 7 <= file.size(); ++count) {
    const std::size_t length = ((file[at + 3] & 3u) << 11) | (file[at + 4] << 3) | (file[at + 5] >> 5);
    if (length < 7) break;
    at += length;
  }
  return 1024 * count;
}

// The sample count of a WAV file's fact chunk.
std::uint64_t wav_fact_frames(const Bytes& file) {
  static constexpr std::string_view kFact = "fact";
  const auto at = std::search(file.begin(), file.end(), kFact.begin(), kFact.end());
  if (at == file.end()) throw FixtureError("no fact chunk");
  const std::size_t value = static_cast<std::size_t>(at - file.begin()) + 8;
  return file[value] | (file[value + 1] << 8) | (file[value + 2] << 16) | (std::uint64_t{file[value + 3]} << 24);
}

struct CountCase {
  const char* name;
  std::function<Bytes()> make;
  std::function<std::uint64_t(const Bytes&)> frames;
  bool stated;  // the container states the frame count: reserved once
};

class StatedFrameCount : public testing::TestWithParam<CountCase> {};

TEST_P(StatedFrameCount, CutsOnlyAtACountTheContainerStates) {
  const CountCase& c = GetParam();
  const Bytes file = c.make();
  const Decoded decoded = decode(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const std::uint64_t expected = c.frames(file);
  EXPECT_EQ(decoded.frames(), expected);
  EXPECT_EQ(decoded.sink.frames(), expected);
  EXPECT_EQ(decoded.outcome->source_rate, 44100u);
  if (c.stated) {
    // The whole array is allocated once, at its final size, before decoding.
    EXPECT_EQ(decoded.sink.reserves, (std::vector<std::uint64_t>{2 * expected}));
    EXPECT_EQ(decoded.sink.allocations, 1);
    EXPECT_EQ(decoded.sink.samples().capacity(), decoded.sink.samples().size());
  } else {
    EXPECT_TRUE(decoded.sink.reserves.empty());
  }
}

const auto kSame = [](const Bytes&) { return kFrames; };

INSTANTIATE_TEST_SUITE_P(
    Containers, StatedFrameCount,
    testing::Values(
        CountCase{"wav_data_size", [] { return wav(stem_signal()); }, kSame, true},
        CountCase{"wav_size_unknown",
                  [] { return wav(stem_signal(), {WavFormat::S16, 0xFFFFFFFFu}); }, kSame, false},
        CountCase{"wav_adpcm_fact_chunk", [] { return encode(stem_signal(), {"wav", "adpcm_ima_wav"}); },
                  wav_fact_frames, true},
        CountCase{"flac_streaminfo", [] { return flac(stem_signal()); }, kSame, true},
        CountCase{"flac_total_unknown", [] { return flac(stem_signal(), stating(0)); }, kSame,
                  false},
        // The last granule cuts the padding of the last Vorbis packet.
        CountCase{"ogg_vorbis_last_granule", [] { return ogg_vorbis(stem_signal()); }, kSame, true},
        CountCase{"ogg_flac_last_granule", [] { return encode(stem_signal(), {"ogg", "flac"}); }, kSame,
                  true},
        // The sample table states the priming and the signal; the priming goes.
        CountCase{"m4a_sample_table", [] { return m4a(stem_signal()); }, kSame, true},
        // FFmpeg's bit-rate estimate is no count: every packet is decoded.
        CountCase{"adts_states_none", [] { return adts(stem_signal()); }, adts_audio_frames, false},
        CountCase{"matroska_states_none",
                  [] { return encode(stem_signal(), {"matroska", "flac", 0, true}); }, kSame, false}),
    [](const auto& info) { return info.param.name; });

// FFmpeg's estimate of a file's duration in seconds, read as ffprobe would.
double ffmpeg_estimated_seconds(const Bytes& file) {
  struct Reader {
    const Bytes* bytes;
    std::size_t at = 0;
  } reader{&file};
  auto* buffer = static_cast<unsigned char*>(av_malloc(4096));
  core::IoContextPtr io(avio_alloc_context(
      buffer, 4096, 0, &reader,
      [](void* opaque, std::uint8_t* out, int size) -> int {
        auto& r = *static_cast<Reader*>(opaque);
        const std::size_t count = std::min(static_cast<std::size_t>(size), r.bytes->size() - r.at);
        if (count == 0) return AVERROR_EOF;
        std::memcpy(out, r.bytes->data() + r.at, count);
        r.at += count;
        return static_cast<int>(count);
      },
      nullptr, nullptr));
  AVFormatContext* context = avformat_alloc_context();
  context->pb = io.get();
  if (avformat_open_input(&context, nullptr, nullptr, nullptr) < 0) return -1;
  const core::InputFormatPtr format(context);
  if (avformat_find_stream_info(context, nullptr) < 0) return -1;
  return static_cast<double>(context->duration) / AV_TIME_BASE;
}

TEST(StatedFrameCountEstimates, AShortAdtsEstimateNeverCutsRealAudio) {
  // Loud noise first, silence after: the first packets' bit rate makes
  // FFmpeg's estimate of the duration far too short.
  const Signal signal = concatenated(noise(44100, 44100, 2, 3, 0.9f), tone(3 * 44100, 44100, 2, 0.0, 0.0f));
  const Bytes file = adts(signal, 256000);
  const double real_seconds = static_cast<double>(adts_audio_frames(file)) / 44100.0;
  ASSERT_LT(ffmpeg_estimated_seconds(file), 0.8 * real_seconds);

  const Decoded decoded = decode(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.frames(), adts_audio_frames(file));
}

TEST(StatedFrameCountEstimates, AMatroskaDurationNeverCutsRealAudio) {
  const Bytes file = webm_vorbis(stem_signal());
  const Decoded whole = decode(file);
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_GE(whole.frames(), kFrames);  // the last packet's padding stays: nothing states it
  EXPECT_TRUE(whole.sink.reserves.empty());

  // The segment's Duration element (0x4489, an 8-byte float of milliseconds)
  // shortened to 10 ms.
  Bytes shortened = file;
  static constexpr std::uint8_t kDuration[] = {0x44, 0x89, 0x88};
  const auto at = std::search(shortened.begin(), shortened.end(), std::begin(kDuration), std::end(kDuration));
  ASSERT_NE(at, shortened.end());
  const double ten_ms = 10.0;
  std::uint64_t bits;
  std::memcpy(&bits, &ten_ms, 8);
  for (int i = 0; i < 8; ++i) at[3 + i] = static_cast<std::uint8_t>(bits >> (56 - 8 * i));
  ASSERT_LT(ffmpeg_estimated_seconds(shortened), 0.05);

  const Decoded cut = decode(shortened);
  ASSERT_TRUE(cut.ok()) << cut.error();
  EXPECT_EQ(cut.frames(), whole.frames());
}

TEST(StatedFrameCount, FramesAtAndPastTheStatedCountAreDroppedAndNotRead) {
  // Three blocks of 4096 frames; the container says 1000. The third block
  // cannot be decoded, and is never read.
  const Signal signal = labelled_channels(3 * 4096, 44100, 2);
  const Decoded decoded = decode(flac(signal, stating(1000, {2})));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.frames(), 1000u);
  EXPECT_TRUE(decoded.diagnostics.empty());
  EXPECT_EQ(decoded.sink.samples(), std::vector<float>(signal.samples.begin(), signal.samples.begin() + 2000));

  // Without a stated count the broken block is read (and skipped).
  const Decoded unstated = decode(flac(signal, stating(0, {2})));
  ASSERT_TRUE(unstated.ok()) << unstated.error();
  EXPECT_EQ(unstated.frames(), 2 * 4096u);
  EXPECT_EQ(unstated.diagnostics.size(), 1u);
}

// ---- channels and sample formats ------------------------------------------

struct FoldCase {
  const char* name;
  std::function<Bytes(const Signal&)> write;
  int channels;
};

class ChannelFolding : public testing::TestWithParam<FoldCase> {};

TEST_P(ChannelFolding, MonoOnBothSidesElseTheFirstTwoChannels) {
  const FoldCase& c = GetParam();
  const Signal signal = labelled_channels(1500, 44100, c.channels);
  const Decoded decoded = decode(c.write(signal));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_EQ(decoded.frames(), 1500u);
  const int right = c.channels >= 2 ? 1 : 0;
  for (std::uint64_t i = 0; i < 1500; ++i) {
    ASSERT_EQ(decoded.sink.samples()[2 * i], labelled_sample(i, 0)) << "frame " << i;
    ASSERT_EQ(decoded.sink.samples()[2 * i + 1], labelled_sample(i, right)) << "frame " << i;
  }
}

const auto kWav = [](const Signal& s) { return wav(s); };
const auto kFlac = [](const Signal& s) { return flac(s); };

INSTANTIATE_TEST_SUITE_P(Layouts, ChannelFolding,
                         testing::Values(FoldCase{"wav_mono", kWav, 1}, FoldCase{"wav_stereo", kWav, 2},
                                         FoldCase{"wav_6_channels", kWav, 6},
                                         FoldCase{"flac_mono", kFlac, 1}, FoldCase{"flac_stereo", kFlac, 2},
                                         FoldCase{"flac_6_channels", kFlac, 6}),
                         [](const auto& info) { return info.param.name; });

// Values that every WAV sample format holds exactly.
Signal exact_signal() {
  Signal signal;
  for (int k = -128; k < 128; ++k) {
    signal.samples.push_back(static_cast<float>(k) / 128.0f);
    signal.samples.push_back(static_cast<float>(-k - 1) / 128.0f);
  }
  return signal;
}

class SampleFormats : public testing::TestWithParam<WavFormat> {};

TEST_P(SampleFormats, ConvertToFullScaleFloatsExactly) {
  const Signal signal = exact_signal();
  const Decoded decoded = decode(wav(signal, GetParam()));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.sink.samples(), signal.samples);
}

INSTANTIATE_TEST_SUITE_P(Wav, SampleFormats,
                         testing::Values(WavFormat::U8, WavFormat::S16, WavFormat::S24, WavFormat::S32,
                                         WavFormat::F32, WavFormat::F64));

TEST(SampleFormatsNonFinite, FloatSamplesThatAreNotFiniteBecomeZeroBeforeResampling) {
  Signal signal = exact_signal();
  signal.samples[10] = std::numeric_limits<float>::quiet_NaN();
  signal.samples[11] = std::numeric_limits<float>::infinity();
  signal.samples[300] = -std::numeric_limits<float>::infinity();
  Signal expected = signal;
  expected.samples[10] = expected.samples[11] = expected.samples[300] = 0.0f;
  for (WavFormat format : {WavFormat::F32, WavFormat::F64}) {
    const Decoded same_rate = decode(wav(signal, format));
    ASSERT_TRUE(same_rate.ok()) << same_rate.error();
    EXPECT_EQ(same_rate.sink.samples(), expected.samples);

    const Decoded resampled = decode(wav(signal, format), 48000);
    ASSERT_TRUE(resampled.ok()) << resampled.error();
    for (float sample : resampled.sink.samples()) ASSERT_TRUE(std::isfinite(sample));
  }
}

// ---- rates --------------------------------------------------------------

struct RateCase {
  const char* name;
  std::uint32_t source;
  std::uint32_t requested;
  std::uint64_t frames_in;
  std::uint64_t frames_out;
};

class OutputRates : public testing::TestWithParam<RateCase> {};

TEST_P(OutputRates, ConvertToTheOutputRateWithAnExactFrameCount) {
  const RateCase& c = GetParam();
  const Decoded decoded = decode(wav(noise(c.frames_in, c.source, 2, 5)), c.requested);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  const std::uint32_t output = c.requested != 0 ? c.requested : c.source;
  EXPECT_EQ(*decoded.outcome, (core::DecodedStem{c.frames_out, c.source, output}));
  EXPECT_EQ(decoded.sink.begun, (std::vector<std::uint32_t>{output}));
  EXPECT_EQ(decoded.sink.frames(), c.frames_out);
  EXPECT_EQ(decoded.sink.reserves, (std::vector<std::uint64_t>{2 * c.frames_out}));
  EXPECT_EQ(decoded.sink.allocations, 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputRates,
                         testing::Values(RateCase{"zero_keeps_the_own_rate", 22050, 0, 3000, 3000},
                                         RateCase{"same_rate_unconverted", 48000, 48000, 3000, 3000},
                                         RateCase{"44100_to_48000", 44100, 48000, 44100, 48001},
                                         RateCase{"48000_to_44100", 48000, 44100, 48000, 44100},
                                         RateCase{"low_rate_kept_without_resampler", 500, 0, 700, 700}),
                         [](const auto& info) { return info.param.name; });

TEST(OutputRatesSame, AStemAtTheOutputRateIsHandedOnUntouched) {
  const Signal signal = noise(3000, 48000, 2, 11);
  const Decoded decoded = decode(wav(signal, WavFormat::F32), 48000);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.sink.samples(), signal.samples);
}

TEST(OutputRatesResampled, AnM4aReservesItsConvertedLengthOnce) {
  const Decoded decoded = decode(m4a(tone(44100, 44100, 2, 440.0)), 48000);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.frames(), 48001u);
  EXPECT_EQ(decoded.sink.reserves, (std::vector<std::uint64_t>{2 * 48001}));
  EXPECT_EQ(decoded.sink.allocations, 1);
}

TEST(OutputRatesBounds, ARateOutsideTheResamplersRangeFails) {
  const Decoded low = decode(wav(noise(700, 500, 2, 1)), 48000);
  EXPECT_EQ(low.error(), "resampler: 500 Hz is outside 1000 to 768000 Hz");
  const Decoded high = decode(wav(noise(700, 800000, 2, 1)), 48000);
  EXPECT_EQ(high.error(), "resampler: 800000 Hz is outside 1000 to 768000 Hz");
}

TEST(OutputRatesChange, AStemWhoseRateChangesMidwayFails) {
  Bytes file = adts(tone(8192, 44100, 2, 440.0));
  const Bytes tail = adts(tone(8192, 48000, 2, 440.0));
  file.insert(file.end(), tail.begin(), tail.end());
  const Decoded decoded = decode(file);
  EXPECT_EQ(decoded.error(), "decoder: the sample rate changed from 44100 to 48000 Hz");
}

// ---- the sink -------------------------------------------------------------

TEST(SinkGrowth, WithoutAStatedCountTheArrayGrowsByDoubling) {
  const Decoded decoded = decode(adts(stem_signal()));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_TRUE(decoded.sink.reserves.empty());
  EXPECT_GT(decoded.sink.allocations, 1);
  const std::size_t capacity = decoded.sink.samples().capacity();
  EXPECT_GE(capacity, decoded.sink.samples().size());
  EXPECT_LT(capacity, 2 * decoded.sink.samples().size() + 4096);
}

TEST(SinkReservation, AReservationTheSystemRefusesIsAnError) {
  // An honest header: 2^18 frames, 2 MiB of samples.
  const Bytes file = wav(tone(std::uint64_t{1} << 18, 44100, 2, 440.0));
  Decoded decoded{core::fail("not run"), {}, {}};
  {
    FailLargeAllocationsScope out_of_memory(1 << 20);
    decoded = decode(file);
  }
  EXPECT_EQ(decoded.error(), "out of memory: cannot reserve 2 MB for the stem's samples");
}

// ---- headers that state more than the file holds ----------------------------

// The audio of the forged files: 3 blocks of 4096 frames and a short one.
const Signal& held_signal(std::uint32_t rate) {
  static const Signal at_96k = noise(3 * 4096 + 1000, 96000, 2, 21);
  static const Signal at_44k = noise(3 * 4096 + 1000, 44100, 2, 21);
  return rate == 96000 ? at_96k : at_44k;
}

struct OverstatedCase {
  const char* name;
  std::function<Bytes()> forged;
  std::function<Bytes()> honest;  // the same file with its header as the encoder wrote it
  std::uint32_t output_rate;
};

class OverstatedLength : public testing::TestWithParam<OverstatedCase> {};

TEST_P(OverstatedLength, DecodesWhatTheFileHoldsWithoutReservingForTheStatedLength) {
  const OverstatedCase& c = GetParam();
  const Decoded honest = decode(c.honest(), c.output_rate);
  ASSERT_TRUE(honest.ok()) << honest.error();
  ASSERT_EQ(honest.sink.reserves.size(), 1u);

  const Decoded forged = decode(c.forged(), c.output_rate);
  ASSERT_TRUE(forged.ok()) << forged.error();
  // A length beyond what the bytes can hold is no length for the
  // reservation: the sink grows as the frames come.
  EXPECT_TRUE(forged.sink.reserves.empty());
  // The frames the file holds, up to the end of its last packet (which only
  // the honest length would have cut).
  ASSERT_GE(forged.frames(), honest.frames());
  EXPECT_LT(forged.frames(), honest.frames() + 2048);
  EXPECT_EQ(forged.sink.frames(), forged.frames());
  // The same samples, but for the end, which the resampler's filter blends
  // with what follows the honest length (and for the resampler's rounding,
  // which the frames converted together share).
  const std::vector<float>& samples = forged.sink.samples();
  const bool resampled = c.output_rate != 0;
  const std::size_t compared = honest.sink.samples().size() - (resampled ? 2 * 2048 : 0);
  double worst = 0.0;
  for (std::size_t i = 0; i < compared; ++i) {
    worst = std::max(worst, std::abs(double{samples[i]} - honest.sink.samples()[i]));
  }
  EXPECT_LE(worst, resampled ? 1e-6 : 0.0);
}

const auto kFlac96k = [](std::optional<std::uint64_t> stated) {
  return [stated] { return flac(held_signal(96000), FlacOptions{stated, 4096, {}}); };
};
const auto kM4a = [](std::optional<std::uint32_t> last_sample_ticks) {
  return [last_sample_ticks] {
    Mp4File file(m4a(held_signal(44100)));
    if (last_sample_ticks) file.set_last_sample_duration(0, *last_sample_ticks);
    return file.bytes();
  };
};

INSTANTIATE_TEST_SUITE_P(
    ForgedHeaders, OverstatedLength,
    testing::Values(
        OverstatedCase{"flac_stating_2e9_frames_at_its_own_rate", kFlac96k(2'000'000'000), kFlac96k({}), 0},
        OverstatedCase{"flac_stating_2e9_frames_resampled", kFlac96k(2'000'000'000), kFlac96k({}), 48000},
        OverstatedCase{"m4a_with_a_huge_last_sample_at_its_own_rate", kM4a(0xF0000000u), kM4a({}), 0},
        OverstatedCase{"m4a_with_a_huge_last_sample_resampled", kM4a(0xF0000000u), kM4a({}), 48000}),
    [](const auto& info) { return info.param.name; });

// Digital silence codes smallest: a silent stem's honest length must stay
// within what its codec's bytes are taken to hold, and so keep its one
// reservation.
struct SilentCase {
  const char* name;
  std::uint32_t rate;
  int channels;
  EncodeSpec spec;
};

class SilentStems : public testing::TestWithParam<SilentCase> {};

TEST_P(SilentStems, KeepTheirOneReservation) {
  const SilentCase& c = GetParam();
  const Decoded decoded = decode(encode(tone(3 * c.rate, c.rate, c.channels, 0.0, 0.0f), c.spec));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.sink.reserves, (std::vector<std::uint64_t>{2 * decoded.frames()}));
}

INSTANTIATE_TEST_SUITE_P(Codecs, SilentStems,
                         testing::Values(SilentCase{"flac_96k_mono", 96000, 1, {"flac", "flac"}},
                                         SilentCase{"flac_48k_stereo", 48000, 2, {"flac", "flac"}},
                                         SilentCase{"m4a_44k_mono", 44100, 1, {"mp4", "aac"}},
                                         SilentCase{"ogg_vorbis_96k_mono", 96000, 1, {"ogg", vorbis_encoder()}}),
                         [](const auto& info) { return info.param.name; });

TEST(OverstatedLengthWithinTheBytes, ReservesTheStatedLengthThenFitsTheArrayOnce) {
  // The stated length is 5 times the real one, which the bytes could hold.
  const Signal& signal = held_signal(96000);
  Decoded decoded = decode(flac(signal, stating(5 * signal.frames())));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.sink.reserves, (std::vector<std::uint64_t>{10 * signal.frames()}));
  ASSERT_EQ(decoded.frames(), signal.frames());

  const auto source = core::pcm_source_from_samples(std::move(decoded.sink.inner), decoded.frames(), 96000);
  EXPECT_EQ(source->samples().capacity(), 2 * signal.frames());
  EXPECT_EQ(source->samples().size(), 2 * signal.frames());
}

TEST(OverstatedLengthOfAdpcm, ReservesWhatTheBytesHoldAtMost) {
  // ADPCM blocks of a fixed size, and a fact chunk stating 2^28 frames.
  Bytes file = encode(tone(5000, 44100, 2, 440.0), {"wav", "adpcm_ima_wav"});
  static constexpr std::string_view kFact = "fact";
  const auto fact = std::search(file.begin(), file.end(), kFact.begin(), kFact.end());
  ASSERT_NE(fact, file.end());
  fact[8] = fact[9] = fact[10] = 0;
  fact[11] = 0x10;

  const Decoded decoded = decode(file);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  ASSERT_GE(decoded.frames(), 5000u);
  // Every block holds the same frames, so the bytes state the count nearly
  // exactly: one reservation, never outgrown.
  ASSERT_EQ(decoded.sink.reserves.size(), 1u);
  EXPECT_GE(decoded.sink.reserves[0], 2 * decoded.frames());
  EXPECT_LT(decoded.sink.reserves[0], 2 * (decoded.frames() + 4096));
  EXPECT_EQ(decoded.sink.allocations, 1);
}

TEST(SinkGrowth, GrowthTheSystemRefusesIsAnError) {
  const Bytes file = adts(stem_signal());
  Decoded decoded{core::fail("not run"), {}, {}};
  {
    FailLargeAllocationsScope out_of_memory(32 << 10);
    decoded = decode(file);
  }
  EXPECT_EQ(decoded.error(), "out of memory while decoding the stem");
}

}  // namespace
}  // namespace mirelon::test
