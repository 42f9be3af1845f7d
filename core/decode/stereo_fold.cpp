/*
 * Turns one decoded FFmpeg frame of any channel count into interleaved stereo floats at full scale
 * ±1.0. fold_to_stereo checks the frame, sizes the output to two floats per frame, and picks an
 * instance of fold by the packed form of the sample format. fold reads left from channel 0 and
 * right from channel 1 (channel 0 again for mono), from planar or interleaved data, converting
 * each sample with to_float. Channels past the second are ignored, not mixed in.
 */
#include "core/decode/stereo_fold.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>

#include <fmt/format.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include "core/decode/sample_sink.h"
#include "core/mixer/finite_sample.h"

namespace mirelon::core {
namespace {

// One sample as a float, full scale ±1.0.
template <class T>
float to_float(T value);
template <>
float to_float(std::uint8_t value) {
  // Unsigned 8-bit is offset by 128: 0 gives -1.0, 128 gives 0, 255 gives 0.9921875.
  return static_cast<float>((static_cast<int>(value) - 128) / 128.0);
}
template <>
float to_float(std::int16_t value) {
  // Scaled by 2^15: -32768 gives exactly -1.0, and 32767 gives just under 1.0.
  return static_cast<float>(value / 32768.0);
}
template <>
float to_float(std::int32_t value) {
  return static_cast<float>(value / 2147483648.0);
}
template <>
float to_float(std::int64_t value) {
  // Scaled by 2^63; the conversion to double already rounds away the low bits of a 64-bit sample.
  return static_cast<float>(static_cast<double>(value) / 9223372036854775808.0);
}
template <>
float to_float(float value) {
  // Float samples are already at full scale, so they are not scaled, only passed through
  // finite_or_zero.
  return finite_or_zero(value);
}
template <>
float to_float(double value) {
  return finite_or_zero(static_cast<float>(value));
}

// Reads sample `index` of a plane; memcpy keeps unaligned planes legal.
template <class T>
T sample_at(const std::uint8_t* plane, std::size_t index) {
  T value;
  std::memcpy(&value, plane + index * sizeof(T), sizeof(T));
  return value;
}

template <class T>
void fold(const AVFrame& frame, bool planar, int channels, float* out) {
  const auto frames = static_cast<std::size_t>(frame.nb_samples);
  // For mono, the right side reads channel 0 too, copying the one channel to both sides.
  const int right = channels >= 2 ? 1 : 0;
  if (planar) {
    const std::uint8_t* left_plane = frame.extended_data[0];
    // Planar data keeps each channel in its own plane, so sample i of a plane is frame i.
    const std::uint8_t* right_plane = frame.extended_data[right];
    for (std::size_t i = 0; i < frames; ++i) {
      out[2 * i] = to_float(sample_at<T>(left_plane, i));
      out[2 * i + 1] = to_float(sample_at<T>(right_plane, i));
    }
    return;
  }
  const std::uint8_t* data = frame.extended_data[0];
  // Interleaved data holds one sample per channel per frame: with 6 channels, frame 2's left is
  // sample 12 and its right is sample 13.
  const auto stride = static_cast<std::size_t>(channels);
  for (std::size_t i = 0; i < frames; ++i) {
    out[2 * i] = to_float(sample_at<T>(data, i * stride));
    out[2 * i + 1] = to_float(sample_at<T>(data, i * stride + right));
  }
}

}  // namespace

Status fold_to_stereo(const AVFrame& frame, std::vector<float>& stereo) {
  const int channels = frame.ch_layout.nb_channels;
  if (channels < 1 || frame.nb_samples < 0 || frame.extended_data == nullptr ||
      frame.extended_data[0] == nullptr) {
    return fail(fmt::format("decoder: a decoded frame has {} channels", channels));
  }
  try {
    // The length becomes exactly 2 x nb_samples; a frame of 0 samples leaves the vector empty and
    // fold writes nothing.
    stereo.resize(2 * static_cast<std::size_t>(frame.nb_samples));
  } catch (const std::exception&) {
    return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
  }
  const auto format = static_cast<AVSampleFormat>(frame.format);
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  // Checked before fold reads the second plane, which for planar stereo and up is
  // extended_data[1].
  if (planar && channels >= 2 && frame.extended_data[1] == nullptr) {
    return fail("decoder: a decoded frame misses its second channel");
  }
  float* out = stereo.data();
  // The packed form merges the planar and interleaved variants into one case (FLTP and FLT both
  // take fold<float>); the planar flag then picks the layout inside fold.
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8: fold<std::uint8_t>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_S16: fold<std::int16_t>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_S32: fold<std::int32_t>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_S64: fold<std::int64_t>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_FLT: fold<float>(frame, planar, channels, out); break;
    case AV_SAMPLE_FMT_DBL: fold<double>(frame, planar, channels, out); break;
    default: {
      // When FFmpeg has no name for the format, the message shows its number.
      const char* name = av_get_sample_fmt_name(format);
      return fail(fmt::format("decoder: unsupported sample format {}",
                              name != nullptr ? name : std::to_string(frame.format)));
    }
  }
  return {};
}

}  // namespace mirelon::core
