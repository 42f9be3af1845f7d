/*
 * Opens an FFmpeg audio decoder for a stem's track, allowing only the codecs on a list built once
 * from AAC, FLAC, Vorbis and the linked FFmpeg's PCM and ADPCM decoders. open checks the track's
 * decoder against that list, then sets up a single-threaded context that leaves the skip-samples
 * trimming to the caller. send and receive pass straight through to FFmpeg's send/receive API, and
 * sample_rate reads the context's current rate.
 */
#include "core/decode/stem_decoder.h"

#include <string_view>

#include <fmt/format.h>

#include "core/decode/ffmpeg_error.h"

namespace mirelon::core {
namespace {

// Compares whole comma-separated entries, so a name matches only an entry equal to it, never one
// it is a prefix of; an empty list matches nothing.
bool is_on_list(std::string_view name, std::string_view list) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == name) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

std::string build_whitelist() {
  // FFmpeg's codec whitelist matches exact names, so the PCM and ADPCM
  // families are spelt out from the decoders this FFmpeg has.
  std::string list = "aac,flac,vorbis";
  void* iterator = nullptr;
  while (const AVCodec* codec = av_codec_iterate(&iterator)) {
    if (!av_codec_is_decoder(codec) || codec->type != AVMEDIA_TYPE_AUDIO) continue;
    const std::string_view name = codec->name;
    if (name.starts_with("pcm_") || name.starts_with("adpcm_")) {
      list += ',';
      list += name;
    }
  }
  return list;
}

}  // namespace

const std::string& stem_decoder_whitelist() {
  // A function-local static, so the list is built on the first call and only once, even when
  // several threads make that first call together.
  static const std::string list = build_whitelist();
  return list;
}

Result<StemDecoder> StemDecoder::open(const AVStream& track) {
  const AVCodecParameters& parameters = *track.codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters.codec_id);
  // A codec whose decoder exists but is not on the list fails the same way as one with no decoder
  // at all.
  if (codec == nullptr || !is_on_list(codec->name, stem_decoder_whitelist())) {
    return fail(fmt::format("decoder: no decoder for {}", avcodec_get_name(parameters.codec_id)));
  }
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return fail(ffmpeg_error("decoder: ", AVERROR(ENOMEM)));
  if (const int error = avcodec_parameters_to_context(context.get(), &parameters); error < 0) {
    return fail(ffmpeg_error("decoder: ", error));
  }
  // Copied with av_strdup because the context owns this string and frees it with itself.
  context->codec_whitelist = av_strdup(stem_decoder_whitelist().c_str());
  if (context->codec_whitelist == nullptr) {
    return fail(ffmpeg_error("decoder: ", AVERROR(ENOMEM)));
  }
  // Lets the decoder read packet timestamps and their side data in the track's own time base.
  context->pkt_timebase = track.time_base;
  context->thread_count = 1;
  // Frames carry their skip-samples side data instead of being trimmed:
  // the priming and the tail are cut once, by decode_stem.
  context->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
  if (const int error = avcodec_open2(context.get(), codec, nullptr); error < 0) {
    return fail(ffmpeg_error("decoder: ", error));
  }
  return StemDecoder(std::move(context));
}

int StemDecoder::send(const AVPacket* packet) noexcept {
  return avcodec_send_packet(context_.get(), packet);
}

int StemDecoder::receive(AVFrame& frame) noexcept {
  return avcodec_receive_frame(context_.get(), &frame);
}

std::uint32_t StemDecoder::sample_rate() const noexcept {
  // A rate FFmpeg has not set (0 or negative) reads as 0 rather than as a wrapped unsigned value.
  return context_->sample_rate > 0 ? static_cast<std::uint32_t>(context_->sample_rate) : 0;
}

}  // namespace mirelon::core
