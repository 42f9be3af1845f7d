#pragma once
// Decodes the coded blocks of an open store entry. An entry holds bare FLAC
// frames, so libFLAC's stream decoder is first given a STREAMINFO built from
// the entry's footer, then each block's bytes as one frame. Any error the
// decoder reports fails the block: on a CRC mismatch libFLAC hands out
// silence of the right length, which must never pass for the stem's audio.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/store/entry_io.h"
#include "core/store/flac_handles.h"
#include "core/store/pcm_entry_format.h"

namespace mirelon::core {

// Called with each decoded block's index and its interleaved 16-bit samples
// (valid during the call only).
using FlacBlockConsumer = std::function<void(std::uint64_t block, std::span<const std::int16_t> samples)>;

// The decoder of one entry with its buffers, kept between calls. One thread
// at a time; `file` and `layout` outlive it.
class FlacBlockReader {
 public:
  FlacBlockReader(const RandomAccessFile& file, const PcmEntryLayout& layout) noexcept
      : file_(file), layout_(layout) {}
  FlacBlockReader(const FlacBlockReader&) = delete;
  FlacBlockReader& operator=(const FlacBlockReader&) = delete;

 private:
  friend bool decode_flac_blocks(FlacBlockReader& reader, std::uint64_t first, std::uint64_t end,
                                 const FlacBlockConsumer& consumer);

  bool open_decoder();
  bool decode_block(std::span<const std::uint8_t> bytes, std::uint64_t expected_frames);

  static FLAC__StreamDecoderReadStatus on_read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                               void* client);
  static FLAC__StreamDecoderWriteStatus on_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                 const FLAC__int32* const channels[], void* client);
  static void on_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client);

  const RandomAccessFile& file_;
  const PcmEntryLayout& layout_;
  FlacDecoderHandle decoder_;
  std::vector<std::uint8_t> bytes_;     // the coded bytes of the blocks asked for
  std::vector<std::int16_t> samples_;   // the last decoded block, interleaved
  std::span<const std::uint8_t> input_; // what the decoder has yet to read
  std::uint32_t frames_written_ = 0;    // frames the decoder wrote for this block
  std::uint64_t decoded_frames_ = 0;
  bool failed_ = false;                 // an error reported, or a frame not taken
};

// The reader's thread; reads the file. Decodes blocks first to end - 1 and
// passes each to `consumer` in order. False when the blocks do not lie
// within the index (0 to N, first <= end), or when reading, the decoder or
// a block fails (a block that does not decode as one frame of its frame
// count and 2 channels); blocks already passed stay delivered.
bool decode_flac_blocks(FlacBlockReader& reader, std::uint64_t first, std::uint64_t end,
                        const FlacBlockConsumer& consumer);

}  // namespace mirelon::core
