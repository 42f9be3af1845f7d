// Which FFmpeg decoders see a stem's bytes: only those of the codecs a stem
// may carry, and only for the track that is decoded, probing included. Every
// decoder opened in this test binary is counted by a stand-in for FFmpeg's
// avcodec_open2 that passes the call on.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/decode/ffmpeg_handles.h"
#include "tests/core/decode/decode_test_support.h"

namespace mirelon::test {
namespace {

std::mutex opened_mutex;
std::vector<std::string> opened_decoders;

void note_opened(const AVCodec& codec) {
  if (av_codec_is_decoder(&codec) == 0) return;
  std::lock_guard lock(opened_mutex);
  opened_decoders.emplace_back(codec.name);
}

}  // namespace
}  // namespace mirelon::test

// Found before FFmpeg's own by every caller in the process, libavformat's
// stream probing included.
extern "C" int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
  using Open = int (*)(AVCodecContext*, const AVCodec*, AVDictionary**);
  static const auto real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "avcodec_open2"));
  const AVCodec* opened = codec != nullptr ? codec : context->codec;
  const int result = real(context, codec, options);
  if (result >= 0 && opened != nullptr) mirelon::test::note_opened(*opened);
  return result;
}

namespace mirelon::test {
namespace {

using namespace audio;

std::vector<std::string> decoders_opened_by(const std::function<void()>& work) {
  {
    std::lock_guard lock(opened_mutex);
    opened_decoders.clear();
  }
  work();
  std::lock_guard lock(opened_mutex);
  return opened_decoders;
}

struct TrackCase {
  const char* name;
  std::function<Bytes()> make;
  std::string error;  // empty when the stem decodes
  std::vector<std::string> opened;
};

class OpenedDecoders : public testing::TestWithParam<TrackCase> {};

TEST_P(OpenedDecoders, OnlyTheAudioTracksListedDecoderEverRuns) {
  const TrackCase& c = GetParam();
  const Bytes file = c.make();
  Decoded decoded{core::fail("not run"), {}, {}};
  const auto opened = decoders_opened_by([&] { decoded = decode(file); });
  EXPECT_EQ(decoded.error(), c.error);
  if (c.error.empty()) {
    EXPECT_EQ(decoded.frames(), 4096u);
  }
  EXPECT_EQ(opened, c.opened);
}

Signal short_tone(std::uint32_t rate = 44100) { return tone(4096, rate, 2, 440.0); }

INSTANTIATE_TEST_SUITE_P(
    Files, OpenedDecoders,
    testing::Values(
        TrackCase{"mp4_with_an_mpeg4_video_track",
                  [] { return encode(short_tone(), {"mp4", "aac", 0, true, "mpeg4"}); },
                  "",
                  {"aac", "aac"}},
        TrackCase{"matroska_with_a_raw_video_track",
                  [] { return encode(short_tone(), {"matroska", "flac", 0, true}); },
                  "",
                  {"flac", "flac"}},
        TrackCase{"ogg_opus", [] { return encode(short_tone(48000), {"ogg", "libopus"}); },
                  "decoder: no decoder for opus",
                  {}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace mirelon::test
