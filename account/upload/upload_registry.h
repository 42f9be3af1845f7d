#pragma once
// The uploads in flight: the managed state behind the five upload
// commands. The page announces an upload (URL, content type, size), pushes
// its bytes in chunks, polls the progress and finally asks for the result
// or aborts. Each upload streams its chunks, in order, into one HTTPS PUT
// on a thread of its own.
//
// One lock guards the map, held for lookups and changes only: never while
// a request runs or a thread is joined. Ids count up from 1 and are never
// reused.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "account/upload/chunk_channel.h"
#include "account/upload/upload_progress.h"
#include "account/upload/upload_request.h"
#include "account/upload/upload_thread.h"
#include "core/base/result.h"

namespace mirelon::account {

inline constexpr std::string_view kUnknownUploadText = "unknown upload";
inline constexpr std::string_view kUploadAlreadyFinishedText = "the upload is already finished";
inline constexpr std::string_view kUploadEndedText = "the upload has ended";
inline constexpr std::string_view kUploadThreadPanickedText = "the upload thread panicked";

struct UploadSettings {
  UploadTransport transport{};
  // How upload threads start; null is std::thread. Tests make it fail.
  ThreadStarter start_thread{};
};

class UploadRegistry {
 public:
  // `storage_domain`: hosts under it (a name, a dot, then the domain) take
  // uploads; compared without regard to ASCII letter case.
  explicit UploadRegistry(std::string storage_domain, UploadSettings settings = {});
  // Drops every entry as an abort does; never waits for a thread.
  ~UploadRegistry();
  UploadRegistry(const UploadRegistry&) = delete;
  UploadRegistry& operator=(const UploadRegistry&) = delete;

  // Main thread; never blocks for long. Checks the URL ("not an upload
  // URL", using up no id), takes the next id and starts the upload's
  // thread. A thread that cannot start: "could not start the upload
  // thread: {}", and no entry is kept.
  core::Result<std::uint64_t> begin(std::string_view url, std::string content_type, std::uint64_t size);

  // Main thread; never blocks for long. Queues one chunk (an empty one
  // too): "unknown upload", "the upload is already finished" (the finish
  // has taken the channel), "the upload has ended" (its thread takes no
  // more chunks). A failed push leaves `queued` as it was.
  core::Status push_chunk(std::uint64_t id, Chunk chunk);

  // Any thread; never blocks for long. "unknown upload" without an entry.
  core::Result<UploadProgress> progress(std::uint64_t id) const;

  // Main thread; never blocks for long. Removes the entry, if any: its
  // channel ends (the thread still takes what was queued: a short body then
  // fails, a whole one completes, and either result is thrown away) and
  // its thread runs out on its own.
  void abort(std::uint64_t id);

  // Any thread; never blocks for long. The first half of the finish: ends
  // the channel and takes the thread for the caller to join ("unknown
  // upload"; "the upload is already finished" when a finish took it
  // already, and the entry stays). The entry stays until remove().
  core::Result<UploadThread> take_for_finish(std::uint64_t id);

  // Any thread; never blocks for long. Removes the entry if it is still
  // there (an abort may have come first).
  void remove(std::uint64_t id);

 private:
  struct Entry {
    std::optional<ChunkSender> sender;
    std::shared_ptr<UploadCounters> counters;
    std::optional<UploadThread> thread;
  };

  const std::string storage_domain_;
  const UploadSettings settings_;
  std::shared_ptr<core::Clock> clock_;
  std::uint64_t last_id_ = 0;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Entry> uploads_;
};

// The finish as the command answers it: the HTTP status, the upload's
// error text, or "the upload thread panicked".
core::Result<std::uint16_t> upload_outcome_result(UploadOutcome outcome);

}  // namespace mirelon::account
