/*
 * Carries a decode's samples to the file: push_samples turns them into 16-bit values held in
 * pending_, write_block feeds each whole block to an encoder made on first use, and the encoder
 * calls take_frame back with each coded frame, which writes it and records its end in index_.
 * complete() codes the remainder and writes the trailer; failed_ refuses later pushes.
 */
#include "core/store/pcm_entry_writer.h"

#include <new>
#include <utility>

#include <fmt/format.h>

#include "core/cache/file_ops.h"
#include "core/decode/sample_sink.h"
#include "core/store/pcm_entry_format.h"
#include "core/store/pcm_store.h"

namespace mirelon::core {
namespace {

constexpr std::size_t kBlockSamples = 2 * kPcmBlockFrames;

}  // namespace

PcmEntryWriter::PcmEntryWriter(Ref<PcmStore> store, std::string identity, std::filesystem::path temporary_path,
                               BufferedFileOutput output)
    : store_(std::move(store)),
      identity_(std::move(identity)),
      temporary_path_(std::move(temporary_path)),
      output_(std::move(output)) {}

// Runs for any writer; finish_entry clears temporary_path_ once it takes the file, so only an
// abandoned file is deleted here.
PcmEntryWriter::~PcmEntryWriter() {
  encoder_.reset();  // before the output it would write to
  output_.reset();
  if (temporary_path_) remove_file(*temporary_path_);
}

Status PcmEntryWriter::reserve(std::uint64_t samples) {
  peaks_.reserve(samples);
  return {};
}

// Ignored once the encoder exists, since the encoder was configured with the rate at its first
// block.
void PcmEntryWriter::set_rate(std::uint32_t rate) noexcept {
  if (rate != 0 && encoder_ == nullptr) rate_ = rate;
}

Status PcmEntryWriter::push_samples(std::span<const float> samples) {
  if (failed_) return fail("pcm store write: the writer already failed");
  try {
    const std::size_t before = pending_.size();
    pending_.reserve(before + samples.size());
    for (const float sample : samples) pending_.push_back(pcm_sample_from_float(sample));
    // Peaks cover only the values just added; earlier pending ones were counted on their own push.
    peaks_.add(std::span(pending_).subspan(before));
  } catch (const std::bad_alloc&) {
    return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
  }
  samples_written_ += samples.size();

  // Codes whole blocks from the front: with 3000 pending and 14000 pushed, two blocks of 8192 go
  // out and 616 stay. On a failure the loop stops and only the blocks already coded are erased.
  std::size_t offset = 0;
  Status written;
  while (written && pending_.size() - offset >= kBlockSamples) {
    written = write_block(offset, kBlockSamples);
    if (written) offset += kBlockSamples;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(offset));
  return written;
}

Status PcmEntryWriter::write_block(std::size_t offset, std::size_t count) {
  if (encoder_ == nullptr) {
    // Made with the rate known at the first block, 48000 if none was set.
    auto configured = configure_flac_encoder(rate(), *this);
    if (!configured) return fail(std::move(configured).error());
    encoder_ = std::move(configured).value();
  }
  return encoder_->encode_block(std::span<const std::int32_t>(pending_).subspan(offset, count));
}

Status PcmEntryWriter::take_frame(std::span<const std::uint8_t> bytes, std::uint32_t, std::uint64_t number) {
  // The coder numbers its frames as it codes them; block k must be frame k,
  // or the index would point at the wrong audio.
  const std::uint64_t due = index_.size() - 1;
  if (number != due) {
    failed_ = true;
    return fail(fmt::format("flac write: frame {} where block {} was due", number, due));
  }
  if (auto written = output_->write(bytes); !written) {
    failed_ = true;
    return fail(fmt::format("pcm store write: {}", written.error().text));
  }
  data_bytes_ += bytes.size();
  try {
    index_.push_back(data_bytes_);
  } catch (const std::bad_alloc&) {
    failed_ = true;
    return fail(ErrorCode::OutOfMemory, kStemOutOfMemoryText);
  }
  return {};
}

Status PcmEntryWriter::complete() {
  if (!pending_.empty()) {
    if (auto written = write_block(0, pending_.size()); !written) return written;
    pending_.clear();
  }
  if (encoder_ == nullptr) return fail("flac encode: no block was coded");
  // finish() delivers the held-back last frame through take_frame, so the index is whole only
  // after it.
  if (auto finished = encoder_->finish(); !finished) return finished;
  const std::uint64_t frames = samples_written_ / 2;
  Status trailer = write_pcm_entry_footer(*output_, index_, frames, rate());
  if (trailer) trailer = output_->flush();
  if (!trailer) {
    failed_ = true;
    return fail(fmt::format("pcm store trailer: {}", trailer.error().text));
  }
  return {};
}

}  // namespace mirelon::core
