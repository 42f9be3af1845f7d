#include "core/decode/stereo_fold.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/decode/ffmpeg_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

namespace mirelon::core {
namespace {

constexpr int kFrames = 5;

// Channel c of frame i: a value that every sample format holds exactly.
double value(int frame, int channel) { return (channel * 3 + frame - 8) / 16.0; }

// Writes `v` (full scale ±1.0) as FFmpeg stores it in `format`.
void store(AVSampleFormat format, std::uint8_t* at, double v) {
  auto put = [&](auto sample) { std::memcpy(at, &sample, sizeof sample); };
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: put(static_cast<std::uint8_t>(v * 128 + 128)); break;
    case AV_SAMPLE_FMT_S16: put(static_cast<std::int16_t>(v * 32768)); break;
    case AV_SAMPLE_FMT_S32: put(static_cast<std::int32_t>(v * 2147483648.0)); break;
    case AV_SAMPLE_FMT_S64: put(static_cast<std::int64_t>(v * 9223372036854775808.0)); break;
    case AV_SAMPLE_FMT_FLT: put(static_cast<float>(v)); break;
    case AV_SAMPLE_FMT_DBL: put(v); break;
    default: FAIL() << "no such format in this test";
  }
}

FramePtr make_frame(AVSampleFormat format, int channels, int frames = kFrames) {
  FramePtr frame(av_frame_alloc());
  frame->format = format;
  frame->nb_samples = frames;
  av_channel_layout_default(&frame->ch_layout, channels);
  EXPECT_GE(av_frame_get_buffer(frame.get(), 0), 0);
  return frame;
}

void fill(AVFrame& frame, const std::vector<double>& interleaved) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const int channels = frame.ch_layout.nb_channels;
  const int bytes = av_get_bytes_per_sample(format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  for (int i = 0; i < frame.nb_samples; ++i) {
    for (int c = 0; c < channels; ++c) {
      std::uint8_t* at = planar ? frame.extended_data[c] + i * bytes
                                : frame.extended_data[0] + (i * channels + c) * bytes;
      store(format, at, interleaved[static_cast<std::size_t>(i * channels + c)]);
    }
  }
}

struct FoldCase {
  AVSampleFormat format;
  int channels;
};

class FoldToStereo : public testing::TestWithParam<FoldCase> {};

TEST_P(FoldToStereo, KeepsTheFirstTwoChannelsAtFullScale) {
  const auto [format, channels] = GetParam();
  FramePtr frame = make_frame(format, channels);
  std::vector<double> input;
  for (int i = 0; i < kFrames; ++i) {
    for (int c = 0; c < channels; ++c) input.push_back(value(i, c));
  }
  fill(*frame, input);

  std::vector<float> stereo{9.0f};  // stale content of the reused scratch array
  ASSERT_TRUE(fold_to_stereo(*frame, stereo).ok());

  ASSERT_EQ(stereo.size(), 2u * kFrames);
  const int right = channels >= 2 ? 1 : 0;  // mono plays on both sides
  for (int i = 0; i < kFrames; ++i) {
    EXPECT_EQ(stereo[2 * i], static_cast<float>(value(i, 0))) << "frame " << i;
    EXPECT_EQ(stereo[2 * i + 1], static_cast<float>(value(i, right))) << "frame " << i;
  }
}

std::vector<FoldCase> all_cases() {
  std::vector<FoldCase> cases;
  for (AVSampleFormat format :
       {AV_SAMPLE_FMT_U8, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S32, AV_SAMPLE_FMT_S64, AV_SAMPLE_FMT_FLT,
        AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_U8P, AV_SAMPLE_FMT_S16P, AV_SAMPLE_FMT_S32P,
        AV_SAMPLE_FMT_S64P, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_DBLP}) {
    for (int channels : {1, 2, 6}) cases.push_back({format, channels});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Formats, FoldToStereo, testing::ValuesIn(all_cases()),
                         [](const auto& info) {
                           return std::string(av_get_sample_fmt_name(info.param.format)) + "_" +
                                  std::to_string(info.param.channels) + "ch";
                         });

TEST(FoldToStereoNonFinite, BecomeZero) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const std::vector<double> input = {std::nan(""), 0.25, kInf, -kInf, -0.5, 1e300, 0.125, 0.0, 0.0, 0.0};
  for (AVSampleFormat format : {AV_SAMPLE_FMT_FLT, AV_SAMPLE_FMT_DBL, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_DBLP}) {
    FramePtr frame = make_frame(format, 2);
    fill(*frame, input);
    std::vector<float> stereo;
    ASSERT_TRUE(fold_to_stereo(*frame, stereo).ok());
    EXPECT_EQ(stereo, (std::vector<float>{0.0f, 0.25f, 0.0f, 0.0f, -0.5f, 0.0f, 0.125f, 0.0f, 0.0f, 0.0f}))
        << av_get_sample_fmt_name(format);
  }
}

TEST(FoldToStereoFailures, AnUnknownSampleFormatOrNoChannel) {
  std::vector<float> stereo;
  FramePtr no_channels = make_frame(AV_SAMPLE_FMT_S16, 1);
  av_channel_layout_uninit(&no_channels->ch_layout);
  const Status silent = fold_to_stereo(*no_channels, stereo);
  ASSERT_FALSE(silent.ok());
  EXPECT_EQ(silent.error().text, "decoder: a decoded frame has 0 channels");

  FramePtr odd = make_frame(AV_SAMPLE_FMT_S16, 2);
  odd->format = AV_SAMPLE_FMT_NB + 3;
  const Status unknown = fold_to_stereo(*odd, stereo);
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().text.rfind("decoder: unsupported sample format", 0), 0u) << unknown.error().text;
}

}  // namespace
}  // namespace mirelon::core
