/*
 * Writes WAV and FLAC bytes by hand. wav() lays out a 44-byte header and then the samples, each
 * encoded by put_sample in the chosen format. flac() writes one STREAMINFO block and then
 * fixed-size frames of verbatim 16-bit subframes; each frame header ends with crc8, and each frame
 * ends with crc16. put_le writes the little-endian numbers and put_be the big-endian ones.
 */
#include "tests/support/audio/pcm_writers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string_view>

#include "tests/support/audio/put_bytes.h"

namespace mirelon::test::audio {
namespace {

void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

// Appends the lowest `bytes` bytes of value, least significant first; a negative number cast to
// unsigned comes out in two's complement, so -1 with 3 bytes gives FF FF FF.
void put_le(Bytes& out, std::uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// Scales to the signed range of `bits`, rounds to nearest (ties to even under the default rounding
// mode) and clamps. With 16 bits the scale is 32768, so 0.5 gives 16384, 1.0 gives 32768 clamped
// to 32767, and -1.0 gives -32768.
std::int64_t quantize(float sample, int bits) {
  const double scale = std::ldexp(1.0, bits - 1);
  const double scaled = std::nearbyint(static_cast<double>(sample) * scale);
  return static_cast<std::int64_t>(std::clamp(scaled, -scale, scale - 1.0));
}

int bytes_per_sample(WavFormat format) {
  switch (format) {
    case WavFormat::U8: return 1;
    case WavFormat::S16: return 2;
    case WavFormat::S24: return 3;
    case WavFormat::S32: return 4;
    case WavFormat::F32: return 4;
    case WavFormat::F64: return 8;
  }
  return 2;
}

void put_sample(Bytes& out, float sample, WavFormat format) {
  switch (format) {
    // Unsigned 8-bit is offset by 128: 0.0 becomes 128, -1.0 becomes 0 and 1.0 becomes 255.
    case WavFormat::U8: out.push_back(static_cast<std::uint8_t>(quantize(sample, 8) + 128)); break;
    case WavFormat::S16: put_le(out, static_cast<std::uint64_t>(quantize(sample, 16)), 2); break;
    case WavFormat::S24: put_le(out, static_cast<std::uint64_t>(quantize(sample, 24)), 3); break;
    case WavFormat::S32: put_le(out, static_cast<std::uint64_t>(quantize(sample, 32)), 4); break;
    case WavFormat::F32: {
      std::uint32_t bits;
      std::memcpy(&bits, &sample, 4);
      put_le(out, bits, 4);
      break;
    }
    case WavFormat::F64: {
      const double wide = sample;
      std::uint64_t bits;
      std::memcpy(&bits, &wide, 8);
      put_le(out, bits, 8);
      break;
    }
  }
}

// Bitwise CRC, most significant bit first, starting from 0; crc16 below works the same way on 16
// bits.
std::uint8_t crc8(const std::uint8_t* data, std::size_t size) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80) ? (crc << 1) ^ 0x07 : crc << 1;
  }
  return crc;
}

std::uint16_t crc16(const std::uint8_t* data, std::size_t size) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= static_cast<std::uint16_t>(data[i] << 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x8005 : crc << 1;
  }
  return crc;
}

// FLAC's frame number: UTF-8's scheme stretched to 31 bits.
void put_utf8_number(Bytes& out, std::uint32_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<std::uint8_t>(value));
    return;
  }
  // Counts the 6-bit continuation bytes the value needs. For 128, which is below 1 << 11, that is
  // one; the lead mask 0xFF00 >> 2 truncates to 0xC0, the lead byte is 0xC0 | 2 = 0xC2 and the
  // continuation is 0x80, giving C2 80.
  int continuation = 1;
  while (continuation < 6 && value >= (1u << (6 + 5 * continuation))) ++continuation;
  const auto lead_mask = static_cast<std::uint8_t>(0xFF00 >> (continuation + 1));
  out.push_back(static_cast<std::uint8_t>(lead_mask | (value >> (6 * continuation))));
  for (int i = continuation - 1; i >= 0; --i) {
    out.push_back(static_cast<std::uint8_t>(0x80 | ((value >> (6 * i)) & 0x3F)));
  }
}

}  // namespace

Bytes wav(const Signal& signal, const WavOptions& options) {
  const int sample_bytes = bytes_per_sample(options.format);
  const bool is_float = options.format == WavFormat::F32 || options.format == WavFormat::F64;
  const auto block_align = static_cast<std::uint32_t>(sample_bytes * signal.channels);
  const auto data_size = static_cast<std::uint32_t>(signal.frames() * block_align);
  Bytes out;
  put(out, "RIFF");
  // Counts WAVE (4), the fmt chunk with its header (8 + 16), the data header (8) and the samples,
  // always from the real data size even when data_size_field forges the data chunk's own field.
  // 1000 stereo S16 frames give 4000 data bytes and 4036 here.
  put_le(out, 4 + 8 + 16 + 8 + data_size, 4);
  put(out, "WAVEfmt ");
  put_le(out, 16, 4);
  put_le(out, is_float ? 3 : 1, 2);
  put_le(out, static_cast<std::uint64_t>(signal.channels), 2);
  put_le(out, signal.rate, 4);
  put_le(out, std::uint64_t{signal.rate} * block_align, 4);
  put_le(out, block_align, 2);
  put_le(out, static_cast<std::uint64_t>(8 * sample_bytes), 2);
  put(out, "data");
  put_le(out, options.data_size_field.value_or(data_size), 4);
  for (float sample : signal.samples) put_sample(out, sample, options.format);
  return out;
}

Bytes wav(const Signal& signal, WavFormat format) {
  WavOptions options;
  options.format = format;
  return wav(signal, options);
}

Bytes flac(const Signal& signal, const FlacOptions& options) {
  if (signal.channels < 1 || signal.channels > 8 || options.block_frames < 16 ||
      options.block_frames > 65535) {
    throw FixtureError("flac: 1 to 8 channels and blocks of 16 to 65535 frames only");
  }
  const std::uint64_t frames = signal.frames();
  const std::uint64_t stated = options.stated_frames.value_or(frames);
  Bytes out;
  put(out, "fLaC");
  out.push_back(0x80);  // the last metadata block, STREAMINFO
  put_be(out, 34, 3);
  put_be(out, options.block_frames, 2);
  put_be(out, options.block_frames, 2);
  put_be(out, 0, 3);  // frame sizes unknown
  put_be(out, 0, 3);
  // Rate in 20 bits from bit 44, channels minus one in 3 bits from bit 41, bits per sample minus
  // one (15) in 5 bits from bit 36, and the total masked to 36 bits.
  const std::uint64_t packed = (std::uint64_t{signal.rate} << 44) |
                               (static_cast<std::uint64_t>(signal.channels - 1) << 41) |
                               (std::uint64_t{15} << 36) | (stated & 0xFFFFFFFFFull);
  put_be(out, packed, 8);
  out.insert(out.end(), 16, 0);  // no MD5

  std::uint32_t number = 0;
  // The last block may be short: 10000 frames in blocks of 4096 give blocks of 4096, 4096 and
  // 1808, numbered 0, 1 and 2. An empty signal gets no frames.
  for (std::uint64_t start = 0; start < frames; start += options.block_frames, ++number) {
    const auto block = static_cast<std::uint32_t>(std::min<std::uint64_t>(options.block_frames, frames - start));
    const std::size_t frame_start = out.size();
    out.push_back(0xFF);
    out.push_back(0xF8);  // sync, fixed block size
    out.push_back(0x70);  // block size in 16 bits below, rate from STREAMINFO
    // For stereo this byte is (1 << 4) | 8 = 0x18.
    out.push_back(static_cast<std::uint8_t>(((signal.channels - 1) << 4) | (4 << 1)));  // 16 bits
    put_utf8_number(out, number);
    put_be(out, block - 1, 2);
    // The header checksum covers everything from the sync bytes up to here.
    out.push_back(crc8(out.data() + frame_start, out.size() - frame_start));
    const bool broken = std::find(options.broken_blocks.begin(), options.broken_blocks.end(),
                                  number) != options.broken_blocks.end();
    for (int c = 0; c < signal.channels; ++c) {
      out.push_back(broken ? 0x7E : 0x02);  // reserved type; else verbatim, no wasted bits
      for (std::uint32_t i = 0; i < block; ++i) {
        put_be(out, static_cast<std::uint64_t>(quantize(signal.at(start + i, c), 16)), 2);
      }
    }
    // The frame checksum covers the whole frame, header checksum included.
    put_be(out, crc16(out.data() + frame_start, out.size() - frame_start), 2);
  }
  return out;
}

}  // namespace mirelon::test::audio
