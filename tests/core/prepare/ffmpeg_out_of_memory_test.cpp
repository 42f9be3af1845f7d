// FFmpeg running out of memory on the way is out of memory, never a stem
// that does not decode: the file may be sound, so it keeps its cache entry.
//
// This binary stands in for four FFmpeg functions (its own definitions win
// over the shared libraries' for every call the audio core makes); each
// answers ENOMEM while the test points at it and otherwise hands the call
// to FFmpeg's own.

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "core/decode/decode_stem.h"
#include "core/decode/sample_sink.h"
#include "tests/core/prepare/prepare_fixture.h"

namespace {

enum class Site { None, StreamInfo, OpenDecoder, ReadPacket, SendPacket };

std::atomic<Site> failing_site{Site::None};

template <class Function>
Function* ffmpeg_own(const char* name) {
  void* found = dlsym(RTLD_NEXT, name);
  if (found == nullptr) std::abort();
  return reinterpret_cast<Function*>(found);
}

// While it lives, calls at `site` answer ENOMEM.
class FailingSite {
 public:
  explicit FailingSite(Site site) { failing_site = site; }
  ~FailingSite() { failing_site = Site::None; }
  FailingSite(const FailingSite&) = delete;
  FailingSite& operator=(const FailingSite&) = delete;
};

}  // namespace

extern "C" {

int avformat_find_stream_info(AVFormatContext* context, AVDictionary** options) {
  static auto* const own = ffmpeg_own<decltype(avformat_find_stream_info)>("avformat_find_stream_info");
  if (failing_site == Site::StreamInfo) return AVERROR(ENOMEM);
  return own(context, options);
}

int avcodec_open2(AVCodecContext* context, const AVCodec* codec, AVDictionary** options) {
  static auto* const own = ffmpeg_own<decltype(avcodec_open2)>("avcodec_open2");
  // The fixture stems are encoded through here too.
  if (failing_site == Site::OpenDecoder && av_codec_is_decoder(codec) != 0) return AVERROR(ENOMEM);
  return own(context, codec, options);
}

int av_read_frame(AVFormatContext* context, AVPacket* packet) {
  static auto* const own = ffmpeg_own<decltype(av_read_frame)>("av_read_frame");
  if (failing_site == Site::ReadPacket) return AVERROR(ENOMEM);
  return own(context, packet);
}

int avcodec_send_packet(AVCodecContext* context, const AVPacket* packet) {
  static auto* const own = ffmpeg_own<decltype(avcodec_send_packet)>("avcodec_send_packet");
  if (failing_site == Site::SendPacket) return AVERROR(ENOMEM);
  return own(context, packet);
}

}  // extern "C"

namespace mirelon::test {
namespace {

using core::Error;
using core::ErrorCode;

struct MemoryCase {
  const char* name;
  Site site;
  const char* text;
};

void PrintTo(const MemoryCase& c, std::ostream* os) { *os << c.name; }

const MemoryCase kCases[] = {
    {"probe", Site::StreamInfo, "probe: Cannot allocate memory"},
    {"decoder", Site::OpenDecoder, "decoder: Cannot allocate memory"},
    {"packet", Site::ReadPacket, "packet: Cannot allocate memory"},
    // Not a damaged packet to skip: skipping would cut audio out of a
    // sound file.
    {"decoding", Site::SendPacket, "decoder: Cannot allocate memory"},
};

class FfmpegOutOfMemoryTest : public PrepareTest, public ::testing::WithParamInterface<MemoryCase> {};

TEST_P(FfmpegOutOfMemoryTest, TheDecodeFailsAsOutOfMemory) {
  const Bytes& stem = stem_file(0);
  core::SampleSink sink;
  core::CancelToken never;
  const FailingSite failing(GetParam().site);
  const core::DecodeOutcome decoded = core::decode_stem(stem, 48000, never, sink);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), (Error{GetParam().text, ErrorCode::OutOfMemory}));
}

TEST_P(FfmpegOutOfMemoryTest, TheStemKeepsItsCacheEntryAndPreparesOnceMemoryIsBack) {
  const std::string url = url_of(0);
  cache->put(url, stem_file(0));
  core::PrepareStemsResult failed = core::fail("not run");
  {
    const FailingSite failing(GetParam().site);
    failed = run(download_jobs(1), 1);
  }
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), (Error{GetParam().text, ErrorCode::OutOfMemory, "stem-0"}));
  EXPECT_EQ(cache->read(url), stem_file(0));

  auto again = run(download_jobs(1), 1);
  ASSERT_TRUE(again.ok()) << again.error().text;
  EXPECT_EQ(server.request_count(), 0u) << "prepared from the cache entry it kept";
}

INSTANTIATE_TEST_SUITE_P(Sites, FfmpegOutOfMemoryTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mirelon::test
