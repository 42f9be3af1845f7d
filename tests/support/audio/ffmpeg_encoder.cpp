/*
 * Builds compressed audio fixtures in memory with FFmpeg's libraries. encode creates an Encoder
 * for one muxer, optionally adds a one-frame video track first, then adds an audio track for the
 * signal. run then writes the header, the video frame, the audio packets and the trailer into a
 * MemoryFile through a custom AVIO context, and returns its bytes. Every FFmpeg failure becomes a
 * FixtureError naming the step. Tracks must be added before run, because run writes the header.
 */
#include "tests/support/audio/ffmpeg_encoder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "core/decode/ffmpeg_error.h"
#include "core/decode/ffmpeg_handles.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace mirelon::test::audio {
namespace {

using core::CodecContextPtr;
using core::FramePtr;
using core::IoContextPtr;
using core::OutputFormatPtr;
using core::PacketPtr;

constexpr int kIoBufferBytes = 65536;
constexpr int kVideoSide = 16;
constexpr int kVideoFramesPerSecond = 25;

void check(int error, const std::string& step) {
  if (error < 0) throw FixtureError("encode: " + step + ": " + core::ffmpeg_error_text(error));
}

// A seekable file in memory, as the MP4 muxer needs to patch its header.
struct MemoryFile {
  Bytes bytes;
  std::size_t position = 0;

  // Writes land wherever the last seek left the position. The buffer therefore grows to cover each
  // write, zero-filling any gap, and bytes already there are overwritten in place.
  static int write(void* opaque, std::uint8_t* data, int size) {
    auto& file = *static_cast<MemoryFile*>(opaque);
    const auto count = static_cast<std::size_t>(size);
    if (file.position + count > file.bytes.size()) file.bytes.resize(file.position + count);
    std::memcpy(file.bytes.data() + file.position, data, count);
    file.position += count;
    return size;
  }
  static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(opaque);
    const auto size = static_cast<std::int64_t>(file.bytes.size());
    std::int64_t target = offset;
    switch (whence & ~AVSEEK_FORCE) {
      case AVSEEK_SIZE: return size;
      case SEEK_SET: break;
      case SEEK_CUR: target += static_cast<std::int64_t>(file.position); break;
      case SEEK_END: target += size; break;
      default: return AVERROR(EINVAL);
    }
    if (target < 0) return AVERROR(EINVAL);
    file.position = static_cast<std::size_t>(target);
    return target;
  }
};

// Writes `value` (full scale ±1.0) as sample `index` of `plane` in `format`.
void store(AVSampleFormat format, std::uint8_t* plane, std::size_t index, float value) {
  // Integer formats clamp to full scale and round: 0.5 becomes lround(63.5) + 128 = 192 in U8 and
  // lround(16383.5) = 16384 in S16. The float formats take the value as given.
  const double clamped = std::clamp(static_cast<double>(value), -1.0, 1.0);
  auto put = [&](auto sample) { std::memcpy(plane + index * sizeof sample, &sample, sizeof sample); };
  // Planar and packed variants share one sample encoding, so the packed format picks the case; the
  // caller chooses the plane and index.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: put(static_cast<std::uint8_t>(std::lround(clamped * 127.0) + 128)); break;
    case AV_SAMPLE_FMT_S16: put(static_cast<std::int16_t>(std::lround(clamped * 32767.0))); break;
    case AV_SAMPLE_FMT_S32: put(static_cast<std::int32_t>(std::llround(clamped * 2147483647.0))); break;
    case AV_SAMPLE_FMT_FLT: put(value); break;
    case AV_SAMPLE_FMT_DBL: put(static_cast<double>(value)); break;
    default: throw FixtureError("encode: the encoder wants an unusual sample format");
  }
}

void fill_frame(AVFrame& frame, const Signal& signal, std::uint64_t first_frame) {
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  for (int i = 0; i < frame.nb_samples; ++i) {
    for (int c = 0; c < signal.channels; ++c) {
      const float value = signal.at(first_frame + static_cast<std::uint64_t>(i), c);
      // Planar formats have one plane per channel, indexed by frame. Packed formats interleave
      // into plane 0, so channel 1 of frame 3 in stereo is sample 3 * 2 + 1 = 7.
      if (planar) {
        store(format, frame.extended_data[c], static_cast<std::size_t>(i), value);
      } else {
        store(format, frame.extended_data[0], static_cast<std::size_t>(i * signal.channels + c), value);
      }
    }
  }
}

class Encoder {
 public:
  explicit Encoder(const std::string& container) {
    // The encoders' statistics would fill the test logs; errors still show.
    av_log_set_level(AV_LOG_ERROR);
    // The buffer is handed to the AVIO context; only if that context cannot be made is it freed
    // here.
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferBytes));
    if (buffer == nullptr) throw FixtureError("encode: out of memory");
    // Write flag 1 and no read callback: the context only writes and seeks, with file_ as its
    // opaque pointer.
    io_.reset(avio_alloc_context(buffer, kIoBufferBytes, 1, &file_, nullptr, MemoryFile::write,
                                 MemoryFile::seek));
    if (!io_) {
      av_free(buffer);
      throw FixtureError("encode: out of memory");
    }
    AVFormatContext* context = nullptr;
    check(avformat_alloc_output_context2(&context, nullptr, container.c_str(), nullptr),
          "muxer " + container);
    format_.reset(context);
    // The muxer writes through this custom context instead of opening a file, so the output stays
    // in memory.
    format_->pb = io_.get();
  }

  void add_video_track(const std::string& codec_name = "rawvideo") {
    AVStream* stream = new_stream();
    stream->time_base = AVRational{1, kVideoFramesPerSecond};
    video_ = stream;
    // A raw track needs no encoder. Its parameters are set by hand and video_codec_ stays null,
    // which tells write_video_frame to write the frame as a bare packet.
    if (codec_name == "rawvideo") {
      AVCodecParameters& parameters = *stream->codecpar;
      parameters.codec_type = AVMEDIA_TYPE_VIDEO;
      parameters.codec_id = AV_CODEC_ID_RAWVIDEO;
      parameters.format = AV_PIX_FMT_YUV420P;
      parameters.width = kVideoSide;
      parameters.height = kVideoSide;
      parameters.codec_tag = MKTAG('I', '4', '2', '0');  // planar YUV, which Matroska stores raw
      return;
    }
    const AVCodec* codec = avcodec_find_encoder_by_name(codec_name.c_str());
    if (codec == nullptr) throw FixtureError("encode: FFmpeg has no encoder " + codec_name);
    video_codec_.reset(avcodec_alloc_context3(codec));
    if (!video_codec_) throw FixtureError("encode: out of memory");
    video_codec_->width = kVideoSide;
    video_codec_->height = kVideoSide;
    video_codec_->pix_fmt = AV_PIX_FMT_YUV420P;
    video_codec_->time_base = stream->time_base;
    // Muxers that flag AVFMT_GLOBALHEADER want codec headers in extradata rather than in the
    // stream, and this flag makes the encoder put them there.
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      video_codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    check(avcodec_open2(video_codec_.get(), codec, nullptr), "encoder " + codec_name);
    // Copied after avcodec_open2, so the stream gets the parameters and extradata the opened
    // encoder settled on.
    check(avcodec_parameters_from_context(stream->codecpar, video_codec_.get()), "video parameters");
  }

  void add_audio_track(const Signal& signal, const EncodeSpec& spec) {
    const AVCodec* codec = avcodec_find_encoder_by_name(spec.codec.c_str());
    if (codec == nullptr) throw FixtureError("encode: FFmpeg has no encoder " + spec.codec);
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) throw FixtureError("encode: out of memory");
    codec_->sample_rate = static_cast<int>(signal.rate);
    av_channel_layout_default(&codec_->ch_layout, signal.channels);
    // Takes the encoder's first listed sample format, or S16 when it lists none; store rejects
    // anything outside its five packed kinds.
    codec_->sample_fmt = codec->sample_fmts != nullptr ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    // A time base of one sample, so a frame's pts is the index of its first sample.
    codec_->time_base = AVRational{1, static_cast<int>(signal.rate)};
    codec_->strict_std_compliance = FF_COMPLIANCE_EXPERIMENTAL;
    if (spec.bit_rate > 0) codec_->bit_rate = spec.bit_rate;
    if ((format_->oformat->flags & AVFMT_GLOBALHEADER) != 0) {
      codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    }
    check(avcodec_open2(codec_.get(), codec, nullptr), "encoder " + spec.codec);
    audio_ = new_stream();
    audio_->time_base = codec_->time_base;
    check(avcodec_parameters_from_context(audio_->codecpar, codec_.get()), "stream parameters");
  }

  // Writes the whole file: the video frame, if any, and the signal through
  // the audio encoder, if one was added.
  Bytes run(const Signal& signal) {
    // avformat_write_header may change the streams' time bases, which is why packets are rescaled
    // to the stream time base when written.
    check(avformat_write_header(format_.get(), nullptr), "header");
    if (video_ != nullptr) write_video_frame();
    if (codec_) encode_audio(signal);
    check(av_write_trailer(format_.get()), "trailer");
    avio_flush(io_.get());
    // The trailer and flush come first, so MP4's header patch and the last buffered bytes are in
    // file_ before its bytes are moved out.
    return std::move(file_.bytes);
  }

 private:
  void encode_audio(const Signal& signal) {
    // Encoders with a fixed frame_size must get exactly that many samples per frame except the
    // last; the others take 1024. A 2500-frame signal at 1024 goes 1024, 1024, 452.
    const std::uint64_t block =
        codec_->frame_size > 0 ? static_cast<std::uint64_t>(codec_->frame_size) : 1024;
    FramePtr frame(av_frame_alloc());
    PacketPtr packet(av_packet_alloc());
    if (!frame || !packet) throw FixtureError("encode: out of memory");
    for (std::uint64_t start = 0; start < signal.frames(); start += block) {
      // Unreferencing drops the previous buffer, which the encoder may still reference, so each
      // block gets a fresh one from av_frame_get_buffer.
      av_frame_unref(frame.get());
      frame->nb_samples = static_cast<int>(std::min(block, signal.frames() - start));
      frame->format = codec_->sample_fmt;
      frame->sample_rate = codec_->sample_rate;
      check(av_channel_layout_copy(&frame->ch_layout, &codec_->ch_layout), "channel layout");
      check(av_frame_get_buffer(frame.get(), 0), "frame buffer");
      fill_frame(*frame, signal, start);
      frame->pts = static_cast<std::int64_t>(start);
      check(avcodec_send_frame(codec_.get(), frame.get()), "encode");
      write_packets(*packet);
    }
    // A null frame starts draining; write_packets then collects what the encoder held back until
    // it reports EOF.
    check(avcodec_send_frame(codec_.get(), nullptr), "flush");
    write_packets(*packet);
  }

  AVStream* new_stream() {
    AVStream* stream = avformat_new_stream(format_.get(), nullptr);
    if (stream == nullptr) throw FixtureError("encode: out of memory");
    return stream;
  }

  // One mid-grey frame.
  void write_video_frame() {
    PacketPtr packet(av_packet_alloc());
    if (!packet) throw FixtureError("encode: out of memory");
    if (!video_codec_) {
      // One 16x16 YUV 4:2:0 picture holds 256 luma bytes plus two 8x8 chroma planes of 64, 384 in
      // all. 0x80 gives mid-grey luma and neutral chroma.
      check(av_new_packet(packet.get(), kVideoSide * kVideoSide * 3 / 2), "video packet");
      std::memset(packet->data, 0x80, static_cast<std::size_t>(packet->size));
      packet->stream_index = video_->index;
      packet->pts = packet->dts = 0;
      packet->duration = 1;
      packet->flags |= AV_PKT_FLAG_KEY;
      check(av_interleaved_write_frame(format_.get(), packet.get()), "video write");
      return;
    }
    FramePtr frame(av_frame_alloc());
    if (!frame) throw FixtureError("encode: out of memory");
    frame->format = video_codec_->pix_fmt;
    frame->width = kVideoSide;
    frame->height = kVideoSide;
    check(av_frame_get_buffer(frame.get(), 0), "video frame buffer");
    for (int plane = 0; plane < 3; ++plane) {
      const int rows = plane == 0 ? kVideoSide : kVideoSide / 2;
      // linesize may exceed the width through padding, so whole rows of linesize bytes are
      // cleared; chroma planes have half the rows.
      std::memset(frame->data[plane], 0x80, static_cast<std::size_t>(frame->linesize[plane] * rows));
    }
    frame->pts = 0;
    check(avcodec_send_frame(video_codec_.get(), frame.get()), "video encode");
    check(avcodec_send_frame(video_codec_.get(), nullptr), "video flush");
    for (;;) {
      const int received = avcodec_receive_packet(video_codec_.get(), packet.get());
      if (received == AVERROR_EOF) return;
      check(received, "video encode");
      av_packet_rescale_ts(packet.get(), video_codec_->time_base, video_->time_base);
      packet->stream_index = video_->index;
      check(av_interleaved_write_frame(format_.get(), packet.get()), "video write");
    }
  }

  void write_packets(AVPacket& packet) {
    for (;;) {
      const int received = avcodec_receive_packet(codec_.get(), &packet);
      // EAGAIN means the encoder wants more input before it gives another packet; EOF comes only
      // after the flush.
      if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
      check(received, "encode");
      av_packet_rescale_ts(&packet, codec_->time_base, audio_->time_base);
      packet.stream_index = audio_->index;
      check(av_interleaved_write_frame(format_.get(), &packet), "write");
    }
  }

  // Declared first so it is destroyed last, after the contexts that write into it through its
  // address.
  MemoryFile file_;
  IoContextPtr io_;         // before format_: the muxer writes into it until freed
  OutputFormatPtr format_;
  CodecContextPtr codec_;
  CodecContextPtr video_codec_;  // null for a raw video track
  // These streams are owned by format_ and point into it; each stays null when its track was not
  // added.
  AVStream* audio_ = nullptr;
  AVStream* video_ = nullptr;
};

}  // namespace

Bytes encode(const Signal& signal, const EncodeSpec& spec) {
  Encoder encoder(spec.container);
  if (spec.video_track_first) encoder.add_video_track(spec.video_codec);
  encoder.add_audio_track(signal, spec);
  return encoder.run(signal);
}

std::string vorbis_encoder() {
  return avcodec_find_encoder_by_name("libvorbis") != nullptr ? "libvorbis" : "vorbis";
}

Bytes m4a(const Signal& signal, std::int64_t bit_rate) {
  return encode(signal, {"mp4", "aac", bit_rate});
}

Bytes adts(const Signal& signal, std::int64_t bit_rate) {
  return encode(signal, {"adts", "aac", bit_rate});
}

Bytes ogg_vorbis(const Signal& signal) { return encode(signal, {"ogg", vorbis_encoder()}); }

Bytes webm_vorbis(const Signal& signal) { return encode(signal, {"webm", vorbis_encoder()}); }

Bytes video_only_matroska() {
  Encoder encoder("matroska");
  encoder.add_video_track();
  // An empty signal and no audio track: run writes only the header, the video frame and the
  // trailer.
  return encoder.run(Signal{});
}

}  // namespace mirelon::test::audio
