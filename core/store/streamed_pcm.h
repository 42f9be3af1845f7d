#pragma once
// Reads the frames of one store entry on demand instead of holding the
// stem in memory. The render thread takes single frames from the chunk
// slots (StreamedFrames::frame_at) without locking or decoding; other
// readers (the song mipmap, a loader filling slots) decode blocks under the
// reader's decoder lock, which the render thread never takes.
//
// Nothing fills the slots on its own: without a loader every frame the
// render thread asks for is a miss and plays as silence.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>

#include "core/base/result.h"
#include "core/mixer/pcm_source.h"
#include "core/store/entry_io.h"
#include "core/store/flac_block_decoder.h"
#include "core/store/pcm_entry_format.h"
#include "core/store/pcm_path_registry.h"

namespace mirelon::core {

using SharedMissTotal = std::shared_ptr<std::atomic<std::uint64_t>>;

class StreamedPcm final : public StreamedFrames {
 public:
  // Any thread but the render thread. Takes over the open entry file, whose
  // path the caller has already entered in `registry`. Throws
  // std::bad_alloc like new.
  StreamedPcm(DescriptorFile file, std::filesystem::path path, PcmEntryLayout layout, std::uint64_t file_size,
              std::shared_ptr<PcmPathRegistry> registry, SharedMissTotal miss_total);
  // Closes the reader: adds its misses to the store's total, releases its
  // path in the registry (the entry may then be pruned), closes the file.
  ~StreamedPcm() override;

  const std::filesystem::path& path() const noexcept { return path_; }
  std::uint32_t block_frames() const noexcept { return layout_.block_frames; }
  std::uint64_t blocks() const noexcept { return layout_.blocks(); }
  std::uint64_t file_size() const noexcept { return file_size_; }

  // Any thread but the render thread; takes the decoder lock and reads the
  // file. Copies frames from `start` on into `out` (interleaved, at most
  // out.size() / 2 frames) and answers how many it wrote. Past the end: 0,
  // `out` untouched. Blocks are decoded a chunk's worth at a time; after a
  // block fails, the answer counts up to the end of the last block decoded
  // and the rest of `out` is left as it was.
  std::uint64_t load_chunk(std::uint64_t start, std::span<float> out) const override;

  // Any thread but the render thread; takes the decoder lock, reads the file
  // and allocates. Decodes chunk `chunk` into slot `slot`'s cell, completes
  // the cell once every sample is written, then tags the slot with the
  // chunk: the one way a slot is filled. A slot is filled once. Fails when
  // the slot or the chunk does not exist, the slot already holds a chunk,
  // memory runs out or a block does not decode.
  Status fill_slot(std::size_t slot, std::uint64_t chunk) const;

 private:
  DescriptorFile file_;
  std::filesystem::path path_;
  PcmEntryLayout layout_;
  std::uint64_t file_size_;
  std::shared_ptr<PcmPathRegistry> registry_;
  SharedMissTotal miss_total_;
  mutable std::mutex decoder_mutex_;
  mutable FlacBlockReader decoder_;  // under decoder_mutex_
};

// The store's reader behind a streamed source; null for audio in memory.
const StreamedPcm* streamed_pcm(const PcmSource& source) noexcept;

}  // namespace mirelon::core
