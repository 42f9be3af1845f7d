// decode_stem on bytes that are not a usable stem, on damaged packets, and
// when the load is cancelled.

#include "core/decode/decode_stem.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "core/decode/stem_decoder.h"
#include "tests/core/decode/decode_test_support.h"

namespace mirelon::test {
namespace {

using namespace audio;

// Built on first use and shared by every case here that uses it, so those cases encode the same
// 12000-frame stereo tone.
const Signal& fixture_tone() {
  static const Signal signal = tone(12000, 44100, 2, 440.0);
  return signal;
}

// rfind from position 0 can only match at index 0, so this is a prefix test: for "probe: x" and
// "probe: " it returns 0 and the test passes.
bool starts_with(const std::string& text, std::string_view prefix) { return text.rfind(prefix, 0) == 0; }

// ---- bytes that are no stem --------------------------------------------------

struct RejectCase {
  const char* name;
  // Builds the input when the test runs, so each case gets fresh bytes.
  std::function<Bytes()> make;
  std::string error;  // exact, or a prefix when it ends in "..."
};

class NotAStem : public testing::TestWithParam<RejectCase> {};

// Each case is named by its name field through the name generator on the instantiation, so a
// failure names the input that was not refused as expected.
TEST_P(NotAStem, FailsWithTheTextOfTheStepThatRefusedIt) {
  const RejectCase& c = GetParam();
  const Decoded decoded = decode(c.make());
  ASSERT_FALSE(decoded.ok());
  // Only the text before the three dots is compared, so "probe: ..." accepts any error starting
  // "probe: ".
  if (c.error.ends_with("...")) {
    EXPECT_TRUE(starts_with(decoded.error(), c.error.substr(0, c.error.size() - 3))) << decoded.error();
  } else {
    EXPECT_EQ(decoded.error(), c.error);
  }
  // A refused input must fail before the sink is begun, so no begin call may reach it.
  EXPECT_TRUE(decoded.sink.begun.empty());
}

Bytes text(std::string_view words) { return Bytes(words.begin(), words.end()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, NotAStem,
    testing::Values(
        RejectCase{"empty", [] { return Bytes{}; }, "probe: ..."},
        RejectCase{"text", [] { return text("Verse 1, chorus, verse 2, bridge, chorus x2\n"); }, "probe: ..."},
        RejectCase{"noise_bytes", [] { return Bytes(5000, 0xA7); }, "probe: ..."},
        RejectCase{"png_image",
                   [] {
                     // The PNG signature followed by an IHDR chunk header, so the probe can name
                     // the container.
                     Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
                     png.resize(200, 0);
                     return png;
                   },
                   "probe: unsupported container (png_pipe)"},
        RejectCase{"aiff_container", [] { return encode(fixture_tone(), {"aiff", "pcm_s16be"}); },
                   "probe: unsupported container (aiff)"},
        RejectCase{"mp4_cut_before_its_moov",
                   [] {
                     Bytes file = m4a(fixture_tone());
                     // Keeping only the first half leaves the file without its moov box, as the
                     // case name says, so probing fails.
                     file.resize(file.size() / 2);
                     return file;
                   },
                   "probe: ..."},
        RejectCase{"video_only", [] { return video_only_matroska(); }, "no audio track"},
        RejectCase{"opus_codec", [] { return encode(tone(9600, 48000, 2, 440.0), {"ogg", "libopus"}); },
                   "decoder: no decoder for opus"},
        RejectCase{"alac_codec", [] { return encode(fixture_tone(), {"mp4", "alac"}); },
                   "decoder: no decoder for alac"}),
    [](const auto& info) { return info.param.name; });

TEST(StemDecoderWhitelist, NamesEveryPcmAndAdpcmDecoderAndNothingElse) {
  // Commas on both ends make each search match a whole entry: ",aac," is not found inside
  // ",aac_latm,".
  const std::string list = "," + core::stem_decoder_whitelist() + ",";
  for (const char* name : {"aac", "flac", "vorbis", "pcm_s16le", "pcm_f32le", "pcm_u8", "adpcm_ima_wav", "adpcm_ms"}) {
    EXPECT_NE(list.find(std::string(",") + name + ","), std::string::npos) << name;
  }
  for (const char* name : {"mp3", "opus", "alac", "aac_latm", "libvorbis", "h264"}) {
    EXPECT_EQ(list.find(std::string(",") + name + ","), std::string::npos) << name;
  }
}

// ---- damaged packets --------------------------------------------------------

constexpr std::string_view kBadPacket = "[native-audio] decode packet error (skipping): ";

TEST(DamagedPackets, OneUndecodablePacketIsSkippedWithOneDiagnostic) {
  Mp4File file(m4a(fixture_tone()));
  Bytes bytes = file.bytes();
  // at throws if track 0 has fewer than seven packets, so the test cannot silently damage nothing.
  const ByteRange packet = file.sample_ranges(0).at(6);
  // Zeroing in place keeps the file length and every offset, so only this one packet's payload is
  // bad.
  std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(packet.offset), packet.size, 0);

  const Decoded decoded = decode(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  // One packet fewer is decoded (and so the stated count, which would have
  // cut the last packet's padding, is never reached): every decoded frame
  // but the encoder's 1024 of priming is kept.
  const std::uint64_t packets = file.sample_ranges(0).size();
  // With 13 packets, for example, 12 are decoded: 12 × 1024 − 1024 = 11264 frames.
  EXPECT_EQ(decoded.frames(), (packets - 1) * 1024 - 1024);
  ASSERT_EQ(decoded.diagnostics.size(), 1u);
  EXPECT_TRUE(starts_with(decoded.diagnostics[0], kBadPacket)) << decoded.diagnostics[0];
  EXPECT_GT(decoded.diagnostics[0].size(), kBadPacket.size());
}

TEST(DamagedPackets, TheDecoderGoesOnWithTheNextPacket) {
  const Signal signal = labelled_channels(4 * 1024, 44100, 2);
  FlacOptions options;
  options.block_frames = 1024;
  // Four blocks of 1024 frames, with only the second broken.
  options.broken_blocks = {1};
  const Decoded decoded = decode(flac(signal, options));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.diagnostics.size(), 1u);
  // Blocks 0, 2 and 3, back to back.
  std::vector<float> expected(signal.samples.begin(), signal.samples.begin() + 2048);
  expected.insert(expected.end(), signal.samples.begin() + 4096, signal.samples.end());
  EXPECT_EQ(decoded.sink.samples(), expected);
}

TEST(DamagedPackets, NothingDecodableFailsWithDecodedZeroFrames) {
  FlacOptions options;
  options.block_frames = 4096;
  // 12000 frames in blocks of 4096 make three blocks (4096, 4096, 3808), all broken, so each gives
  // one diagnostic and none gives a frame.
  options.broken_blocks = {0, 1, 2};
  const Decoded decoded = decode(flac(fixture_tone(), options));
  EXPECT_EQ(decoded.error(), "decoded zero frames");
  EXPECT_EQ(decoded.diagnostics.size(), 3u);
}

TEST(DamagedPackets, APacketThatCannotBeReadEndsTheDecode) {
  // The samples' chunk points far past the end of the file.
  const Bytes file = Mp4File(m4a(fixture_tone())).set_chunk_offset(0, 0, 0x7FFFFFF0).bytes();
  const Decoded decoded = decode(file);
  EXPECT_TRUE(starts_with(decoded.error(), "packet: ")) << decoded.error();
}

TEST(DamagedPackets, FfmpegsOwnLogNeverReachesStandardError) {
  Mp4File file(m4a(fixture_tone()));
  Bytes bytes = file.bytes();
  for (const ByteRange& packet : file.sample_ranges(0)) {
    // Overwriting the first half of every packet damages each one, giving the decoder many chances
    // to log.
    std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(packet.offset), packet.size / 2, 0x55);
  }
  // Flushed first so text buffered earlier is not written into the capture.
  std::fflush(stderr);
  std::FILE* capture = std::tmpfile();
  ASSERT_NE(capture, nullptr);
  // The saved descriptor restores the real standard error afterwards, and dup2 then points
  // descriptor 2 at the temporary file.
  const int saved = dup(STDERR_FILENO);
  dup2(fileno(capture), STDERR_FILENO);
  const Decoded decoded = decode(bytes);
  // Flushed before restoring so anything stdio still buffers for stderr lands in the capture.
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);

  EXPECT_FALSE(decoded.diagnostics.empty());  // ours went to the diagnostics
  // dup2 shares the file offset, so any byte written through descriptor 2 moves the position ftell
  // reports.
  EXPECT_EQ(std::ftell(capture), 0L);         // FFmpeg's went nowhere
  std::fclose(capture);
}

// ---- cancellation -------------------------------------------------------------

TEST(Cancellation, ARaisedTokenEndsTheDecodeBeforeTheNextPacket) {
  // No stated count, blocks of 1024 frames, none broken.
  const Bytes file = flac(fixture_tone(), FlacOptions{std::nullopt, 1024, {}});
  core::CancelToken cancel;
  RecordingSink sink;
  // Raising the token after the first push means the check before the next packet stops the
  // decode, leaving exactly one push of 1024 frames.
  sink.after_push = [&] { cancel.cancel(); };
  const core::DecodeOutcome outcome = core::decode_stem(file, 0, cancel, sink);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error(), (core::Error{"cancelled", core::ErrorCode::Cancelled}));
  EXPECT_EQ(sink.pushes, 1);
  EXPECT_EQ(sink.frames(), 1024u);
}

TEST(Cancellation, ATokenRaisedBeforehandDecodesNothing) {
  core::CancelToken cancel;
  // Raised before the call, so the decode stops before any packet and the sink sees no push.
  cancel.cancel();
  RecordingSink sink;
  const core::DecodeOutcome outcome = core::decode_stem(wav(fixture_tone()), 0, cancel, sink);
  ASSERT_FALSE(outcome.ok());
  EXPECT_EQ(outcome.error().code, core::ErrorCode::Cancelled);
  EXPECT_EQ(sink.pushes, 0);
}

}  // namespace
}  // namespace mirelon::test
