#pragma once
// The "pcm-v3" entry of the prepared-stem store: the prepared audio of one
// stem as 16-bit stereo FLAC frames in blocks of 4096 frames, with no stream
// header, followed by the block index and a 32-byte footer:
//
//   [N coded blocks: D bytes][N + 1 offsets, u64 LE][footer]
//   footer: "QPCM3\0\0\0", block frames u32, rate u32, frames u64, D u64
//
// The entry's name is an identity digest over the stem's key, its source's
// length, head and tail, and the output rate, followed by the frame count.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/store/entry_io.h"

namespace mirelon::core {

inline constexpr std::uint32_t kPcmBlockFrames = 4096;
inline constexpr std::uint64_t kPcmFooterBytes = 32;
// The source bytes hashed from each end of a stem's compressed file.
inline constexpr std::uint64_t kPcmIdentityEdgeBytes = 65536;
// The entry's audio: 16-bit stereo samples, a full-scale float at 32767.
inline constexpr std::uint32_t kPcmChannels = 2;
inline constexpr std::uint32_t kPcmBitsPerSample = 16;
inline constexpr float kPcmSampleScale = 32767.0f;

// What an entry's index and footer say, once checked.
struct PcmEntryLayout {
  std::vector<std::uint64_t> index;  // N + 1 offsets: each block's start, then D
  std::uint64_t frames = 0;
  std::uint32_t block_frames = 0;
  std::uint32_t sample_rate = 0;

  std::uint64_t blocks() const noexcept { return index.size() - 1; }
  // Frames in block `block`: block_frames, or fewer in the last.
  std::uint64_t frames_in_block(std::uint64_t block) const noexcept;
};

// Any thread. The 32 lowercase hexadecimal digits of the first 16 bytes of
// SHA-256 over "pcm-v3\0", the key and a zero byte, the source's length (u64
// LE), its first min(L, 65536) bytes, its bytes from max(65536, L - 65536)
// on when L > 65536, and the rate (u32 LE). None when memory runs out.
std::optional<std::string> pcm_entry_name(std::string_view key, std::span<const std::uint8_t> source,
                                          std::uint32_t rate);

// "{identity}.{frames}.pcm".
std::string pcm_entry_file_name(std::string_view identity, std::uint64_t frames);
// The entry's peaks sidecar: its path with the extension "peaks".
std::filesystem::path pcm_peaks_path(const std::filesystem::path& entry);

// round(clamp(x, -1, 1) x 32767), halves away from zero, NaN to 0.
std::int16_t pcm_sample_from_float(float sample) noexcept;
// s / 32767.
float pcm_sample_to_float(std::int16_t sample) noexcept;

// The block index and the footer (block frames 4096; D = the index's last
// offset, 0 for an empty index), as the entry's last bytes.
std::vector<std::uint8_t> pcm_entry_trailer(std::span<const std::uint64_t> index, std::uint64_t frames,
                                            std::uint32_t rate);
// Appends pcm_entry_trailer to `output`; the output's error is returned.
Status write_pcm_entry_footer(BufferedFileOutput& output, std::span<const std::uint64_t> index,
                              std::uint64_t frames, std::uint32_t rate);

// Any thread; reads the file. Checks an entry of `size` bytes named for
// `expected_frames` frames, first failure wins: "pcm entry: {} bytes is
// shorter than a footer", "pcm entry footer: {}", "pcm entry: not a pcm-v3
// file", "pcm entry: {} frames in the footer, {} in the name", "pcm entry: a
// block of {} frames", "pcm entry: a rate of {}", "pcm entry: {} blocks",
// "pcm entry: {} bytes do not hold {} blocks ending at {}", "pcm entry
// index: {}", "pcm entry: the block index is inconsistent". Never reads
// outside [0, size), whatever the footer and the index say.
Result<PcmEntryLayout> parse_pcm_entry(const RandomAccessFile& file, std::uint64_t size,
                                       std::uint64_t expected_frames);

}  // namespace mirelon::core
