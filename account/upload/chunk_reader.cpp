#include "account/upload/chunk_reader.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace mirelon::account {

ChunkReader::ChunkReader(ChunkReceiver chunks, std::shared_ptr<UploadCounters> counters, std::uint64_t size)
    : chunks_(std::move(chunks)), counters_(std::move(counters)), size_(size) {}

ChunkReader::Read ChunkReader::read(std::span<std::uint8_t> buffer) {
  if (handed_ == size_ || buffer.empty()) return {Read::Kind::Ended, 0};
  // An empty chunk is used up at once; the loop takes the next one.
  while (position_ == current_.size()) {
    // The used-up chunk is freed here, not under the channel's lock.
    Chunk().swap(current_);
    position_ = 0;
    switch (chunks_.try_take(current_)) {
      case ChunkReceiver::Take::Took:
        --counters_->queued;
        break;
      case ChunkReceiver::Take::NothingYet:
        return {Read::Kind::Waiting, 0};
      case ChunkReceiver::Take::Ended:
        return {Read::Kind::Ended, 0};
    }
  }
  const std::size_t count = static_cast<std::size_t>(
      std::min<std::uint64_t>({buffer.size(), current_.size() - position_, size_ - handed_}));
  std::memcpy(buffer.data(), current_.data() + position_, count);
  position_ += count;
  handed_ += count;
  counters_->sent += count;
  return {Read::Kind::Bytes, count};
}

bool ChunkReader::ready() const {
  return handed_ == size_ || position_ < current_.size() || chunks_.ready();
}

}  // namespace mirelon::account
