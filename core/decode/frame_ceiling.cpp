#include "core/decode/frame_ceiling.h"

#include <limits>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mirelon::core {
namespace {

// Frames per byte of file, measured on stems that are silent most or all of
// the time (digital silence codes smallest), mono and stereo, at 44.1, 48
// and 96 kHz, with the encoders stems come from:
//
//   FLAC, libFLAC levels 5 and 8 (4096-frame blocks)   up to 342
//   FLAC, FFmpeg's encoder (8192-frame blocks at 96 kHz)  up to 515
//   FLAC in 16384-frame blocks (the most the streamable
//   subset allows, above 48 kHz)                        up to 1373
//   AAC-LC in MP4 or ADTS, FFmpeg's encoder             up to 126
//   Vorbis in Ogg, libvorbis                            up to 412
//
// HE-AAC gives twice AAC-LC's frames per packet. A stem denser than its
// bound (FLAC in blocks beyond the subset, say) loses only the reservation.
struct Density {
  AVCodecID codec;
  std::uint64_t frames_per_byte;
};
constexpr Density kDensities[] = {
    {AV_CODEC_ID_FLAC, 2048},
    {AV_CODEC_ID_VORBIS, 1024},
    {AV_CODEC_ID_AAC, 512},
};
// Any other codec: the largest bound.
constexpr std::uint64_t kOtherFramesPerByte = 2048;

constexpr std::uint64_t kMaxU64 = std::numeric_limits<std::uint64_t>::max();

std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMaxU64 : product;
}

// Frames in `file_bytes` of a codec whose frames all take the same bytes;
// 0 when the codec is not such a one or its parameters do not say.
std::uint64_t fixed_size_frames(const AVCodecParameters& parameters, std::uint64_t file_bytes) {
  const AVCodecDescriptor* descriptor = avcodec_descriptor_get(parameters.codec_id);
  if (descriptor == nullptr) return 0;
  const std::string_view name = descriptor->name;
  if (!name.starts_with("pcm_") && !name.starts_with("adpcm_")) return 0;
  // Whole blocks of block_align bytes (ADPCM's blocks carry a header each).
  if (parameters.block_align > 0) {
    const int per_block = av_get_audio_frame_duration2(const_cast<AVCodecParameters*>(&parameters),
                                                       parameters.block_align);
    if (per_block > 0) {
      const auto block = static_cast<std::uint64_t>(parameters.block_align);
      return saturating_product(file_bytes / block + 1, static_cast<std::uint64_t>(per_block));
    }
  }
  const int bits = av_get_bits_per_sample(parameters.codec_id);
  const int channels = parameters.ch_layout.nb_channels;
  if (bits <= 0 || channels <= 0) return 0;
  return saturating_product(file_bytes, 8) / (static_cast<std::uint64_t>(bits) * static_cast<std::uint64_t>(channels)) + 1;
}

}  // namespace

std::uint64_t compressed_frames_per_byte(AVCodecID codec) noexcept {
  for (const Density& density : kDensities) {
    if (density.codec == codec) return density.frames_per_byte;
  }
  return kOtherFramesPerByte;
}

FrameCeiling frame_ceiling(const AVCodecParameters& parameters, std::uint64_t file_bytes) {
  const auto rate = static_cast<std::uint64_t>(parameters.sample_rate > 0 ? parameters.sample_rate : 1);
  if (const std::uint64_t frames = fixed_size_frames(parameters, file_bytes); frames > 0) {
    return {ContainerTime{frames, 1, rate}, true};
  }
  const std::uint64_t frames =
      saturating_product(file_bytes, compressed_frames_per_byte(parameters.codec_id));
  return {ContainerTime{frames, 1, rate}, false};
}

}  // namespace mirelon::core
