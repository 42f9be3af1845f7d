#pragma once
// The request body of one upload: the chunks of its channel, in order, cut
// off at the announced size. libcurl pulls the body through read(); where
// the Part of a blocking reader would wait for the next chunk, read()
// answers Waiting and the transfer pauses until the channel wakes it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "account/upload/chunk_channel.h"
#include "account/upload/upload_progress.h"
#include "core/base/clock.h"

namespace mirelon::account {

class ChunkReader {
 public:
  struct Read {
    enum class Kind {
      Bytes,    // `count` bytes (at least one) were copied
      Waiting,  // no chunk is queued yet
      Ended,    // the body is over: all `size` bytes handed, or the channel ended
    };
    Kind kind = Kind::Ended;
    std::size_t count = 0;
  };

  // `clock` dates each hand-over of bytes (the transfer's stall limit).
  ChunkReader(ChunkReceiver chunks, std::shared_ptr<UploadCounters> counters, std::uint64_t size,
              core::Clock& clock);

  // The upload thread; never blocks for long. Never hands more than
  // size - handed() bytes in all; each chunk taken counts `queued` down by
  // one, each byte handed counts `sent` up (after last_handed_at() is set).
  Read read(std::span<std::uint8_t> buffer);

  // The upload thread. Whether read() would answer other than Waiting.
  bool ready() const;

  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t handed() const noexcept { return handed_; }
  // The clock's time when bytes were last handed; none yet: the minimum.
  core::Clock::time_point last_handed_at() const noexcept { return last_handed_at_; }
  ChunkReceiver& chunks() noexcept { return chunks_; }

 private:
  ChunkReceiver chunks_;
  std::shared_ptr<UploadCounters> counters_;
  std::uint64_t size_;
  core::Clock& clock_;
  Chunk current_;
  std::size_t position_ = 0;
  std::uint64_t handed_ = 0;
  core::Clock::time_point last_handed_at_ = core::Clock::time_point::min();
};

}  // namespace mirelon::account
