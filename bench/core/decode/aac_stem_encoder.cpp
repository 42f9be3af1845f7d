/*
 * Makes benchmark input: generated_music synthesizes interleaved stereo floats, and encode_m4a
 * encodes such samples to AAC in an M4A container held wholly in memory. The muxer writes through
 * an I/O context whose write and seek callbacks grow and patch a MemoryFile. Samples go to the
 * encoder in blocks of its frame size, and drain hands each ready packet to the muxer; a null
 * frame flushes the encoder before the trailer.
 */
#include "bench/core/decode/aac_stem_encoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/decode/ffmpeg_error.h"
#include "core/decode/ffmpeg_handles.h"

namespace mirelon::bench {
namespace {

using core::fail;
using core::ffmpeg_error_text;

// The muxer writes the file into this array, seeking back to patch sizes.
struct MemoryFile {
  std::vector<std::uint8_t> bytes;
  std::int64_t position = 0;
};

// Copies the bytes at the current position, growing the vector when the write runs past its end (a
// seek past the end leaves a zero-filled gap), and always reports the whole size written.
int write_packet(void* opaque, std::uint8_t* data, int size) {
  auto& file = *static_cast<MemoryFile*>(opaque);
  const auto end = static_cast<std::size_t>(file.position) + static_cast<std::size_t>(size);
  if (file.bytes.size() < end) file.bytes.resize(end);
  std::memcpy(file.bytes.data() + file.position, data, static_cast<std::size_t>(size));
  file.position = static_cast<std::int64_t>(end);
  return size;
}

// The AVSEEK_FORCE bit is masked off so a forced seek moves the position like any other;
// AVSEEK_SIZE answers the current length.
std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
  auto& file = *static_cast<MemoryFile*>(opaque);
  const auto size = static_cast<std::int64_t>(file.bytes.size());
  switch (whence & ~AVSEEK_FORCE) {
    case AVSEEK_SIZE:
      return size;
    case SEEK_SET:
      file.position = offset;
      break;
    case SEEK_CUR:
      file.position += offset;
      break;
    case SEEK_END:
      file.position = size + offset;
      break;
    default:
      return AVERROR(EINVAL);
  }
  return file.position;
}

// EAGAIN (the encoder wants more input) and EOF (a flush has finished) both end the loop without
// error; each packet's timestamps are rescaled from the codec's time base to the stream's, which
// can differ once the header is written.
core::Status drain(AVCodecContext& codec, AVFormatContext& muxer, const AVStream& stream,
                   AVPacket& packet) {
  for (;;) {
    const int got = avcodec_receive_packet(&codec, &packet);
    if (got == AVERROR(EAGAIN) || got == AVERROR_EOF) return {};
    if (got < 0) return fail("encode: " + ffmpeg_error_text(got));
    av_packet_rescale_ts(&packet, codec.time_base, stream.time_base);
    packet.stream_index = stream.index;
    const int written = av_interleaved_write_frame(&muxer, &packet);
    if (written < 0) return fail("mux: " + ffmpeg_error_text(written));
  }
}

}  // namespace

// Six chord tones with four harmonics each alternate sides, each also added at half level to the
// other side; the envelope restarts every half second, so 0.1 s after a beat it is 0.25 +
// 0.75·e^-0.6 ≈ 0.66.
std::vector<float> generated_music(std::uint32_t rate, std::uint64_t frames) {
  constexpr double kChordHz[] = {110.0, 164.81, 220.0, 277.18, 329.63, 440.0};
  constexpr double kBeatSeconds = 0.5;
  std::vector<float> samples(2 * frames);
  std::uint32_t noise = 12345;
  for (std::uint64_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double since_beat = std::fmod(t, kBeatSeconds);
    const double envelope = 0.25 + 0.75 * std::exp(-6.0 * since_beat);
    double left = 0.0, right = 0.0;
    for (std::size_t i = 0; i < std::size(kChordHz); ++i) {
      for (int harmonic = 1; harmonic <= 4; ++harmonic) {
        const double phase = 2.0 * std::numbers::pi * kChordHz[i] * harmonic * t;
        const double v = std::sin(phase + static_cast<double>(i)) / (harmonic * 16.0);
        (i % 2 == 0 ? left : right) += v;
        (i % 2 == 0 ? right : left) += 0.5 * v;
      }
    }
    // A fixed seed gives the same hiss on every call; the top 24 bits map to [-0.005, 0.005),
    // added to left and subtracted from right.
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.01;
    samples[2 * n] = static_cast<float>(envelope * left + hiss);
    samples[2 * n + 1] = static_cast<float>(envelope * right - hiss);
  }
  return samples;
}

// An odd trailing sample is dropped, since frames is half the sample count.
core::Result<std::vector<std::uint8_t>> encode_m4a(const std::vector<float>& interleaved,
                                                   std::uint32_t rate, std::int64_t bit_rate) {
  av_log_set_level(AV_LOG_ERROR);  // the encoder's statistics are no concern here
  const AVCodec* aac = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (aac == nullptr) return fail("no AAC encoder");
  core::CodecContextPtr codec(avcodec_alloc_context3(aac));
  if (!codec) return fail("out of memory");
  codec->sample_fmt = AV_SAMPLE_FMT_FLTP;
  codec->sample_rate = static_cast<int>(rate);
  codec->time_base = {1, static_cast<int>(rate)};
  codec->bit_rate = bit_rate;
  codec->profile = FF_PROFILE_AAC_LOW;
  av_channel_layout_default(&codec->ch_layout, 2);

  MemoryFile file;
  constexpr int kIoBufferBytes = 1 << 16;
  // If the I/O context cannot be made, this buffer is still unowned, so the failure path frees it.
  auto* io_buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
  if (io_buffer == nullptr) return fail("out of memory");
  core::IoContextPtr io(
      avio_alloc_context(io_buffer, kIoBufferBytes, 1, &file, nullptr, write_packet, seek));
  if (!io) {
    av_free(io_buffer);
    return fail("out of memory");
  }
  AVFormatContext* raw_muxer = nullptr;
  if (avformat_alloc_output_context2(&raw_muxer, nullptr, "ipod", "stem.m4a") < 0) {
    return fail("no M4A muxer");
  }
  core::OutputFormatPtr muxer(raw_muxer);
  muxer->pb = io.get();
  // This flag has to be set before avcodec_open2 so the encoder emits its setup as extradata.
  if (muxer->oformat->flags & AVFMT_GLOBALHEADER) codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  if (int opened = avcodec_open2(codec.get(), aac, nullptr); opened < 0) {
    return fail("encoder: " + ffmpeg_error_text(opened));
  }
  AVStream* stream = avformat_new_stream(muxer.get(), nullptr);
  if (stream == nullptr) return fail("out of memory");
  stream->time_base = codec->time_base;
  // Copied after the encoder is opened, so the stream's parameters carry its extradata.
  if (avcodec_parameters_from_context(stream->codecpar, codec.get()) < 0)
    return fail("codec parameters");
  if (int header = avformat_write_header(muxer.get(), nullptr); header < 0) {
    return fail("mux: " + ffmpeg_error_text(header));
  }

  core::FramePtr frame(av_frame_alloc());
  core::PacketPtr packet(av_packet_alloc());
  if (!frame || !packet) return fail("out of memory");
  const std::uint64_t frames = interleaved.size() / 2;
  const auto block = static_cast<std::uint64_t>(codec->frame_size);
  // With a frame_size of 1024, 2500 frames go out as blocks of 1024, 1024 and 452.
  for (std::uint64_t at = 0; at < frames; at += block) {
    const std::uint64_t count = std::min(block, frames - at);
    // Each block gets a new buffer rather than one the encoder may still reference.
    av_frame_unref(frame.get());
    frame->nb_samples = static_cast<int>(count);
    frame->format = codec->sample_fmt;
    frame->sample_rate = codec->sample_rate;
    frame->pts = static_cast<std::int64_t>(at);
    if (av_channel_layout_copy(&frame->ch_layout, &codec->ch_layout) < 0 ||
        av_frame_get_buffer(frame.get(), 0) < 0) {
      return fail("out of memory");
    }
    // FLTP is planar: plane 0 takes left, plane 1 right.
    auto* left = reinterpret_cast<float*>(frame->data[0]);
    auto* right = reinterpret_cast<float*>(frame->data[1]);
    for (std::uint64_t i = 0; i < count; ++i) {
      left[i] = interleaved[2 * (at + i)];
      right[i] = interleaved[2 * (at + i) + 1];
    }
    if (int sent = avcodec_send_frame(codec.get(), frame.get()); sent < 0) {
      return fail("encode: " + ffmpeg_error_text(sent));
    }
    if (auto drained = drain(*codec, *muxer, *stream, *packet); !drained)
      return fail(drained.error());
  }
  if (int sent = avcodec_send_frame(codec.get(), nullptr); sent < 0) {
    return fail("encode: " + ffmpeg_error_text(sent));
  }
  if (auto drained = drain(*codec, *muxer, *stream, *packet); !drained)
    return fail(drained.error());
  if (int trailer = av_write_trailer(muxer.get()); trailer < 0) {
    return fail("mux: " + ffmpeg_error_text(trailer));
  }
  // Pushes whatever is left in the 64 KiB buffer into file before its bytes are moved out.
  avio_flush(io.get());
  return std::move(file.bytes);
}

}  // namespace mirelon::bench
