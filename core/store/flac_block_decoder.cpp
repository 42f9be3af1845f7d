/*
 * Turns stored FLAC blocks back into interleaved 16-bit samples. decode_flac_blocks reads the
 * coded bytes of a run of blocks in one positional read and opens the libFLAC decoder on first use
 * by feeding it a built stream header. It then hands each block's bytes to the decoder as one
 * frame. The static callbacks reach the reader through the client pointer: on_read serves input_,
 * on_write checks and interleaves the frame into samples_, and on_error sets failed_, which each
 * step checks after libFLAC returns.
 */
#include "core/store/flac_block_decoder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>

namespace mirelon::core {
namespace {

constexpr std::size_t kStreamInfoBytes = 34;
// The largest value the 36-bit frame-total field holds.
constexpr std::uint64_t kMaxStreamInfoSamples = (std::uint64_t{1} << 36) - 1;

// "fLaC" and a last-metadata STREAMINFO block describing the entry: block
// sizes from the footer, frame sizes unknown, the rate, 2 channels of 16
// bits, the frame count (unknown when it does not fit 36 bits) and no MD5.
std::array<std::uint8_t, 8 + kStreamInfoBytes> stream_header(const PcmEntryLayout& layout) {
  std::array<std::uint8_t, 8 + kStreamInfoBytes> header{};
  std::memcpy(header.data(), "fLaC", 4);
  header[4] = 0x80;  // last metadata block, type 0 (STREAMINFO)
  header[7] = kStreamInfoBytes;
  std::uint8_t* info = header.data() + 8;
  // Minimum and maximum block size are both the entry's block, big-endian: 4096 frames gives 0x10
  // 0x00 in each pair.
  const std::uint32_t block = layout.block_frames;
  info[0] = static_cast<std::uint8_t>(block >> 8);
  info[1] = static_cast<std::uint8_t>(block);
  info[2] = info[0];
  info[3] = info[1];
  const std::uint64_t total = layout.frames <= kMaxStreamInfoSamples ? layout.frames : 0;
  // Rate in the top 20 bits, channels minus 1 in the next 3, bits minus 1 in the next 5 and the
  // frame total in the low 36, written big-endian from info[10].
  const std::uint64_t packed = (std::uint64_t{layout.sample_rate} << 44) | (std::uint64_t{kPcmChannels - 1} << 41) |
                               (std::uint64_t{kPcmBitsPerSample - 1} << 36) | total;
  for (std::size_t i = 0; i < 8; ++i) info[10 + i] = static_cast<std::uint8_t>(packed >> (56 - 8 * i));
  return header;
}

}  // namespace

FLAC__StreamDecoderReadStatus FlacBlockReader::on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                                       size_t* bytes, void* client) {
  auto& self = *static_cast<FlacBlockReader*>(client);
  const std::size_t count = std::min(*bytes, self.input_.size());
  *bytes = count;
  if (count == 0) return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  std::memcpy(buffer, self.input_.data(), count);
  self.input_ = self.input_.subspan(count);
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

FLAC__StreamDecoderWriteStatus FlacBlockReader::on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                         const FLAC__int32* const channels[], void* client) {
  auto& self = *static_cast<FlacBlockReader*>(client);
  const FLAC__FrameHeader& header = frame->header;
  ++self.frames_written_;
  // decode_block compares both counters afterwards, so exactly one frame of the expected length
  // must come out per block.
  self.decoded_frames_ = header.blocksize;
  if (header.channels != kPcmChannels || header.bits_per_sample != kPcmBitsPerSample) {
    self.failed_ = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  try {
    self.samples_.resize(2 * std::size_t{header.blocksize});
  } catch (const std::exception&) {
    self.failed_ = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (std::uint32_t i = 0; i < header.blocksize; ++i) {
    // 16 bits per sample: every value fits.
    self.samples_[2 * i] = static_cast<std::int16_t>(channels[0][i]);
    self.samples_[2 * i + 1] = static_cast<std::int16_t>(channels[1][i]);
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void FlacBlockReader::on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* client) {
  static_cast<FlacBlockReader*>(client)->failed_ = true;
}

bool FlacBlockReader::open_decoder() {
  decoder_.reset(FLAC__stream_decoder_new());
  if (decoder_ == nullptr) return false;
  if (FLAC__stream_decoder_init_stream(decoder_.get(), &on_read, nullptr, nullptr, nullptr, nullptr, &on_write,
                                       nullptr, &on_error, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    decoder_.reset();
    return false;
  }
  const auto header = stream_header(layout_);
  // input_ points at the local header and is cleared before the header goes out of scope.
  input_ = header;
  failed_ = false;
  const bool read = FLAC__stream_decoder_process_until_end_of_metadata(decoder_.get());
  // The metadata counts only when every header byte was consumed with no error reported.
  const bool whole = read && !failed_ && input_.empty();
  input_ = {};
  if (!whole) decoder_.reset();
  return whole;
}

bool FlacBlockReader::decode_block(std::span<const std::uint8_t> bytes, std::uint64_t expected_frames) {
  // Flushing drops what is left from the previous block, so each block decodes on its own.
  if (!FLAC__stream_decoder_flush(decoder_.get())) return false;
  input_ = bytes;
  frames_written_ = 0;
  decoded_frames_ = 0;
  failed_ = false;
  const bool processed = FLAC__stream_decoder_process_single(decoder_.get());
  input_ = {};
  return processed && !failed_ && frames_written_ == 1 && decoded_frames_ == expected_frames;
}

bool decode_flac_blocks(FlacBlockReader& reader, std::uint64_t first, std::uint64_t end,
                        const FlacBlockConsumer& consumer) {
  const std::vector<std::uint64_t>& index = reader.layout_.index;
  // The index holds one more offset than there are blocks; the last one ends the final block.
  const std::uint64_t blocks = index.size() - 1;
  if (first > end || end > blocks) return false;
  if (first == end) return true;

  const std::uint64_t base = index[first];
  const std::uint64_t length = index[end] - base;
  try {
    // bytes_ only grows and is reused across calls.
    if (reader.bytes_.size() < length) reader.bytes_.resize(static_cast<std::size_t>(length));
  } catch (const std::exception&) {
    return false;
  }
  const std::span<std::uint8_t> coded(reader.bytes_.data(), static_cast<std::size_t>(length));
  if (!read_exact_at(reader.file_, coded, base)) return false;
  // The decoder opens only after the read succeeded, and stays open for later calls.
  if (reader.decoder_ == nullptr && !reader.open_decoder()) return false;

  for (std::uint64_t block = first; block < end; ++block) {
    // Offsets are relative to base: with index {0, 100, 250, 400}, first 1 and end 3 read 300
    // bytes from 100, with block 1 at 0 for 150 and block 2 at 150 for 150.
    const auto bytes = coded.subspan(static_cast<std::size_t>(index[block] - base),
                                     static_cast<std::size_t>(index[block + 1] - index[block]));
    const std::uint64_t expected = reader.layout_.frames_in_block(block);
    if (!reader.decode_block(bytes, expected)) {
      // A decoder that failed starts afresh next time.
      reader.decoder_.reset();
      return false;
    }
    // decode_block matched the frame count, so samples_ holds exactly 2 × expected samples.
    consumer(block, std::span<const std::int16_t>(reader.samples_.data(), static_cast<std::size_t>(2 * expected)));
  }
  return true;
}

}  // namespace mirelon::core
