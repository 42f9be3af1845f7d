#pragma once
// How far one upload has got, as desktop_upload_progress answers it.

#include <atomic>
#include <cstdint>

namespace mirelon::account {

struct UploadProgress {
  // Bytes handed to the request body so far.
  std::uint64_t sent = 0;
  // Chunks pushed and not yet taken by the upload thread.
  std::uint64_t queued = 0;

  friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};

// Shared by an upload's commands and its thread; each counter changes
// atomically, the two are not read as a pair.
struct UploadCounters {
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> queued{0};

  // Any thread; never blocks.
  UploadProgress snapshot() const noexcept { return {sent.load(), queued.load()}; }
};

}  // namespace mirelon::account
