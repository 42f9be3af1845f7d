#pragma once
// Writes one stem's prepared audio as a new store entry: the sink of a
// decode into the store. Samples become 16-bit values, gathered into blocks
// of 4096 frames and coded as FLAC frames into a temporary file, while the
// stem's display peaks are gathered on the way. PcmStore::finish_entry
// completes the entry; a writer dropped unfinished deletes its file.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/base/ref.h"
#include "core/base/result.h"
#include "core/decode/decode_sink.h"
#include "core/store/entry_io.h"
#include "core/store/flac_block_encoder.h"
#include "core/store/stem_peaks.h"

namespace mirelon::core {

class PcmStore;

// Owned by one preparation worker; one thread at a time.
class PcmEntryWriter final : public DecodeSink, private FlacFrameSink {
 public:
  static constexpr std::uint32_t kDefaultRateHz = 48000;

  PcmEntryWriter(const PcmEntryWriter&) = delete;
  PcmEntryWriter& operator=(const PcmEntryWriter&) = delete;
  // Unfinished: deletes the temporary file (a failure is ignored).
  ~PcmEntryWriter() override;

  // The decode's sink operations.
  void begin(std::uint32_t output_rate) override { set_rate(output_rate); }
  Status reserve(std::uint64_t samples) override;
  Status push(std::span<const float> samples) override { return push_samples(samples); }

  // Records a non-zero rate while no block has been coded; ignored after.
  void set_rate(std::uint32_t rate) noexcept;

  // Appends interleaved stereo samples and codes every whole block of 4096
  // frames. Fails with "pcm store write: the writer already failed", "pcm
  // store write: {}" (the file's error; the writer has failed), the coder's
  // texts, or "out of memory while decoding the stem".
  Status push_samples(std::span<const float> samples);

  const std::string& identity() const noexcept { return identity_; }
  std::uint64_t samples_written() const noexcept { return samples_written_; }
  bool failed() const noexcept { return failed_; }

 private:
  friend class PcmStore;

  PcmEntryWriter(Ref<PcmStore> store, std::string identity, std::filesystem::path temporary_path,
                 BufferedFileOutput output);

  std::uint32_t rate() const noexcept { return rate_.value_or(kDefaultRateHz); }
  // Codes the first `count` pending samples as the next block.
  Status write_block(std::size_t offset, std::size_t count);
  // Codes what is pending as the last block, finishes the coder and writes
  // the index and the footer. Fails with the coder's texts, "pcm store
  // write: {}" or "pcm store trailer: {}".
  Status complete();
  Status take_frame(std::span<const std::uint8_t> bytes, std::uint32_t frames, std::uint64_t number) override;

  Ref<PcmStore> store_;
  std::string identity_;
  std::optional<std::filesystem::path> temporary_path_;  // until the entry is finished
  std::optional<BufferedFileOutput> output_;             // until the file is closed
  std::unique_ptr<FlacBlockEncoder> encoder_;            // made at the first block
  std::vector<std::int32_t> pending_;                    // 16-bit values not yet coded
  std::vector<std::uint64_t> index_{0};
  std::uint64_t data_bytes_ = 0;
  std::uint64_t samples_written_ = 0;
  std::optional<std::uint32_t> rate_;
  PeakAccumulator peaks_;
  bool failed_ = false;
};

}  // namespace mirelon::core
