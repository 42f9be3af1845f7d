#pragma once
// The request body of one upload: the chunks of its channel, in order, cut
// off at the announced size. libcurl pulls the body through read(); where
// a blocking reader would wait for the next chunk, read() answers Waiting
// and the transfer pauses until the channel wakes it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "account/upload/chunk_channel.h"
#include "account/upload/upload_progress.h"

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

  ChunkReader(ChunkReceiver chunks, std::shared_ptr<UploadCounters> counters, std::uint64_t size);

  // The upload thread; never blocks for long. Never hands more than
  // size - handed() bytes in all; each chunk taken counts `queued` down by
  // one, each byte handed counts `sent` up.
  Read read(std::span<std::uint8_t> buffer);

  // The upload thread. Whether read() would answer other than Waiting.
  bool ready() const;

  std::uint64_t size() const noexcept { return size_; }
  std::uint64_t handed() const noexcept { return handed_; }
  ChunkReceiver& chunks() noexcept { return chunks_; }

 private:
  ChunkReceiver chunks_;
  std::shared_ptr<UploadCounters> counters_;
  std::uint64_t size_;
  Chunk current_;
  std::size_t position_ = 0;
  std::uint64_t handed_ = 0;
};

}  // namespace mirelon::account
