#pragma once
// WAV and FLAC files written by the tests themselves, byte by byte, so that
// every header field a test cares about can be set (or forged).

#include <cstdint>
#include <optional>
#include <vector>

#include "tests/support/audio/signal.h"

namespace mirelon::test::audio {

enum class WavFormat { U8, S16, S24, S32, F32, F64 };

struct WavOptions {
  WavFormat format = WavFormat::S16;
  // The data chunk's size field; by default the size of the samples written.
  // 0xFFFFFFFF is what streaming writers leave when the size is unknown.
  std::optional<std::uint32_t> data_size_field;
};

// A canonical RIFF/WAVE file (format tag 1, or 3 for floats). Integer
// formats round to nearest and clamp; floats are written as they are, so a
// NaN stays a NaN.
Bytes wav(const Signal& signal, const WavOptions& options = {});
Bytes wav(const Signal& signal, WavFormat format);

struct FlacOptions {
  // STREAMINFO's total sample count; by default the frames written. 0 means
  // "unknown" in FLAC.
  std::optional<std::uint64_t> stated_frames;
  std::uint32_t block_frames = 4096;
  // Blocks (0-based) written with a reserved subframe type: their frame
  // checksums are right, so FFmpeg hands them to the decoder, which rejects
  // them. A damaged packet in the middle of a stem.
  std::vector<std::uint32_t> broken_blocks;
};

// A 16-bit FLAC file of verbatim subframes (1 to 8 channels), with valid
// header and frame checksums.
Bytes flac(const Signal& signal, const FlacOptions& options = {});

}  // namespace mirelon::test::audio
