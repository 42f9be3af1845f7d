/*
 * Builds and checks the pcm-v3 entry layout: the identity digest that names an entry, the float
 * and 16-bit sample conversions, the trailer a writer appends after its coded blocks, and the
 * parser a reader runs before using an entry. The trailer and the parser share the footer's field
 * order (magic at 0, block frames at 8, rate at 12, frames at 16, data size D at 24), so both
 * sides must change together. Every number is little-endian, written by put_le and read back by
 * get_le.
 */
#include "core/store/pcm_entry_format.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <new>

#include <fmt/format.h>

#include "core/base/saturate.h"
#include "core/cache/sha256.h"
#include "core/store/little_endian.h"

namespace mirelon::core {
namespace {

constexpr std::string_view kIdentityPrefix{"pcm-v3\0", 7};
constexpr std::string_view kFooterMagic{"QPCM3\0\0\0", 8};
constexpr std::size_t kIdentityHexDigits = 32;
// Block frames must divide a chunk of the streamed reader.
constexpr std::uint32_t kChunkFrames = 32768;
// Upper limits on the footer's block frames, rate and block count; a value above them is refused
// before any index is read.
constexpr std::uint32_t kMaxBlockFrames = 65535;
constexpr std::uint32_t kMaxRateHz = 655350;
constexpr std::uint64_t kMaxBlocks = 2147483647;

// Reads sizeof(T) bytes least significant first, the inverse of put_le; the caller must supply
// that many bytes.
template <class T>
T get_le(const std::uint8_t* bytes) {
  T value = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) value |= static_cast<T>(bytes[i]) << (8 * i);
  return value;
}

void append(std::string& out, std::span<const std::uint8_t> bytes) {
  out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

// The last block holds the remainder: with 10000 frames in blocks of 4096, block 2 starts at 8192
// and holds 1808.
std::uint64_t PcmEntryLayout::frames_in_block(std::uint64_t block) const noexcept {
  const std::uint64_t first = block * block_frames;
  return std::min<std::uint64_t>(block_frames, frames - first);
}

std::optional<std::string> pcm_entry_name(std::string_view key, std::span<const std::uint8_t> source,
                                          std::uint32_t rate) {
  try {
    const std::uint64_t length = source.size();
    const std::uint64_t head = std::min(length, kPcmIdentityEdgeBytes);
    std::string message;
    message.reserve(kIdentityPrefix.size() + key.size() + 1 + 8 + 2 * kPcmIdentityEdgeBytes + 4);
    message += kIdentityPrefix;
    message += key;
    // The zero byte marks where the key ends, before the length's eight bytes.
    message += '\0';
    put_le(message, length);
    append(message, source.first(head));
    // The tail starts no earlier than the head's end, so no byte is hashed twice: for L = 100000
    // it is bytes 65536 on, 34464 of them; for L = 200000 it is the last 65536, from 134464.
    if (length > kPcmIdentityEdgeBytes) {
      append(message, source.subspan(std::max(kPcmIdentityEdgeBytes, length - kPcmIdentityEdgeBytes)));
    }
    put_le(message, rate);
    std::optional<std::string> digest = sha256_hex(message);
    // Keeps 32 hex digits, the digest's first 16 bytes; a failed digest passes through as none.
    if (digest) digest->resize(kIdentityHexDigits);
    return digest;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

std::string pcm_entry_file_name(std::string_view identity, std::uint64_t frames) {
  return fmt::format("{}.{}.pcm", identity, frames);
}

std::filesystem::path pcm_peaks_path(const std::filesystem::path& entry) {
  std::filesystem::path sidecar = entry;
  sidecar.replace_extension("peaks");
  return sidecar;
}

std::int16_t pcm_sample_from_float(float sample) noexcept {
  if (std::isnan(sample)) return 0;
  return saturate_cast<std::int16_t>(std::round(std::clamp(sample, -1.0f, 1.0f) * kPcmSampleScale));
}

float pcm_sample_to_float(std::int16_t sample) noexcept { return static_cast<float>(sample) / kPcmSampleScale; }

std::vector<std::uint8_t> pcm_entry_trailer(std::span<const std::uint64_t> index, std::uint64_t frames,
                                            std::uint32_t rate) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(8 * index.size() + kPcmFooterBytes);
  for (const std::uint64_t offset : index) put_le(bytes, offset);
  bytes.insert(bytes.end(), kFooterMagic.begin(), kFooterMagic.end());
  put_le(bytes, kPcmBlockFrames);
  put_le(bytes, rate);
  put_le(bytes, frames);
  put_le(bytes, index.empty() ? std::uint64_t{0} : index.back());
  return bytes;
}

Status write_pcm_entry_footer(BufferedFileOutput& output, std::span<const std::uint64_t> index,
                              std::uint64_t frames, std::uint32_t rate) {
  return output.write(pcm_entry_trailer(index, frames, rate));
}

Result<PcmEntryLayout> parse_pcm_entry(const RandomAccessFile& file, std::uint64_t size,
                                       std::uint64_t expected_frames) {
  if (size < kPcmFooterBytes) return fail(fmt::format("pcm entry: {} bytes is shorter than a footer", size));

  std::array<std::uint8_t, kPcmFooterBytes> footer{};
  // The footer is the file's last 32 bytes, so a shorter file was refused just before.
  if (auto read = read_exact_at(file, footer, size - kPcmFooterBytes); !read) {
    return fail(fmt::format("pcm entry footer: {}", read.error().text));
  }
  if (std::memcmp(footer.data(), kFooterMagic.data(), kFooterMagic.size()) != 0) {
    return fail("pcm entry: not a pcm-v3 file");
  }
  PcmEntryLayout layout;
  layout.block_frames = get_le<std::uint32_t>(footer.data() + 8);
  layout.sample_rate = get_le<std::uint32_t>(footer.data() + 12);
  layout.frames = get_le<std::uint64_t>(footer.data() + 16);
  const std::uint64_t data_bytes = get_le<std::uint64_t>(footer.data() + 24);

  // The frame count must be non-zero and match the one the caller took from the file name.
  if (layout.frames == 0 || layout.frames != expected_frames) {
    return fail(fmt::format("pcm entry: {} frames in the footer, {} in the name", layout.frames, expected_frames));
  }
  const std::uint32_t block = layout.block_frames;
  // The block frames must divide the reader's chunk of 32768 frames: 4096 does, 3000 does not.
  if (block == 0 || block > kMaxBlockFrames || kChunkFrames % block != 0) {
    return fail(fmt::format("pcm entry: a block of {} frames", block));
  }
  if (layout.sample_rate == 0 || layout.sample_rate > kMaxRateHz) {
    return fail(fmt::format("pcm entry: a rate of {}", layout.sample_rate));
  }
  // Ceiling division: 10000 frames in blocks of 4096 make 2 full blocks plus 1 partial, so 3.
  const std::uint64_t blocks = layout.frames / block + (layout.frames % block != 0 ? 1 : 0);
  if (blocks > kMaxBlocks) return fail(fmt::format("pcm entry: {} blocks", blocks));

  // D + 8N + 8 + 32 == S, where any overflow counts as unequal.
  std::uint64_t index_bytes = 0;
  std::uint64_t total = 0;
  // For example D = 5000 and N = 3 need 5000 + 4 x 8 + 32 = 5064 bytes; any other size, or a sum
  // that overflows, is refused.
  const bool overflow = __builtin_mul_overflow(blocks + 1, std::uint64_t{8}, &index_bytes) ||
                        __builtin_add_overflow(data_bytes, index_bytes, &total) ||
                        __builtin_add_overflow(total, kPcmFooterBytes, &total);
  if (overflow || total != size) {
    return fail(fmt::format("pcm entry: {} bytes do not hold {} blocks ending at {}", size, blocks, data_bytes));
  }

  // The index lies inside the file (just checked), so it is never larger
  // than the file; memory may still run short for a forged one.
  try {
    layout.index.resize(static_cast<std::size_t>(blocks + 1));
  } catch (const std::bad_alloc&) {
    return fail("pcm entry index: out of memory");
  }
  // The offsets are read straight into the vector's memory as raw bytes, which is why the byte
  // order is fixed up afterwards on a big-endian host.
  const std::span<std::uint8_t> raw(reinterpret_cast<std::uint8_t*>(layout.index.data()),
                                    static_cast<std::size_t>(index_bytes));
  if (auto read = read_exact_at(file, raw, data_bytes); !read) {
    return fail(fmt::format("pcm entry index: {}", read.error().text));
  }
  if constexpr (std::endian::native != std::endian::little) {
    for (std::uint64_t& offset : layout.index) offset = get_le<std::uint64_t>(reinterpret_cast<const std::uint8_t*>(&offset));
  }
  // The index must start at 0, end at D and rise strictly, so every block has at least one byte
  // and every offset lies inside the data.
  bool consistent = layout.index.front() == 0 && layout.index.back() == data_bytes;
  for (std::size_t i = 1; consistent && i < layout.index.size(); ++i) {
    consistent = layout.index[i - 1] < layout.index[i];
  }
  if (!consistent) return fail("pcm entry: the block index is inconsistent");
  return layout;
}

}  // namespace mirelon::core
