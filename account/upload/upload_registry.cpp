/*
 * Keeps each upload's chunk sender, shared counters and thread in a map keyed by id, guarded by
 * one mutex. begin parses the URL, builds a chunk channel and starts an UploadThread that reads
 * from it, and stores an entry only once that start succeeds. push_chunk feeds the sender and
 * progress reads the counters. take_for_finish hands the thread out for joining, and remove, abort
 * and the destructor extract entries so that they are torn down after the lock is released.
 */
#include "account/upload/upload_registry.h"

#include <utility>

#include "account/upload/upload_url.h"

namespace mirelon::account {
namespace {

// Only A to Z change; every other byte, non-ASCII included, passes through, so "Files.Example"
// becomes "files.example".
std::string ascii_lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// clock_ is the transport's clock if one is set, else the shared system clock; begin copies it
// into every transport it builds.
UploadRegistry::UploadRegistry(std::string storage_domain, UploadSettings settings)
    : storage_domain_(ascii_lower(std::move(storage_domain))),
      settings_(std::move(settings)),
      clock_(settings_.transport.clock != nullptr ? settings_.transport.clock : core::shared_system_clock()) {}

UploadRegistry::~UploadRegistry() {
  // The map is swapped out under the lock and destroyed after it, so channels end and threads are
  // detached without holding mutex_.
  std::map<std::uint64_t, Entry> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(uploads_);
  }
}

core::Result<std::uint64_t> UploadRegistry::begin(std::string_view url, std::string content_type,
                                                  std::uint64_t size) {
  core::Result<core::CurlUrl> parsed = parse_upload_url(url, storage_domain_);
  if (!parsed) return core::fail(std::move(parsed).error());

  std::lock_guard lock(mutex_);
  // last_id_ moves only after the thread starts: with last_id_ at 4, a failed start leaves the
  // next begin to try 5 again.
  const std::uint64_t id = last_id_ + 1;
  auto counters = std::make_shared<UploadCounters>();
  auto [sender, receiver] = make_chunk_channel();
  UploadTransport transport = settings_.transport;
  transport.clock = clock_;
  ChunkReader body(std::move(receiver), counters, size);
  core::Result<UploadThread> thread =
      UploadThread::start(UploadJob{std::move(parsed).value(), std::move(content_type), size}, std::move(body),
                          std::move(transport), settings_.start_thread);
  if (!thread) return core::fail(std::move(thread).error());
  // A thread that cannot start uses up no id.
  last_id_ = id;
  uploads_.emplace(id, Entry{std::move(sender), std::move(counters), std::move(thread).value()});
  return id;
}

core::Status UploadRegistry::push_chunk(std::uint64_t id, Chunk chunk) {
  std::lock_guard lock(mutex_);
  const auto found = uploads_.find(id);
  if (found == uploads_.end()) return core::fail(std::string(kUnknownUploadText));
  Entry& entry = found->second;
  if (!entry.sender) return core::fail(std::string(kUploadAlreadyFinishedText));
  // Counted before it is sent: the thread may take it at once.
  ++entry.counters->queued;
  if (!entry.sender->send(std::move(chunk))) {
    // Undone so that a rejected chunk leaves queued as it was.
    --entry.counters->queued;
    return core::fail(std::string(kUploadEndedText));
  }
  return {};
}

core::Result<UploadProgress> UploadRegistry::progress(std::uint64_t id) const {
  std::lock_guard lock(mutex_);
  const auto found = uploads_.find(id);
  if (found == uploads_.end()) return core::fail(std::string(kUnknownUploadText));
  return found->second.counters->snapshot();
}

void UploadRegistry::abort(std::uint64_t id) {
  std::map<std::uint64_t, Entry>::node_type dropped;
  {
    std::lock_guard lock(mutex_);
    dropped = uploads_.extract(id);
  }
  // Dropped here, after the lock: the channel ends and the thread is let go.
}

core::Result<UploadThread> UploadRegistry::take_for_finish(std::uint64_t id) {
  // Declared before the lock, so the taken sender is destroyed after the lock is released, which
  // ends the channel outside mutex_.
  std::optional<ChunkSender> sender;
  std::lock_guard lock(mutex_);
  const auto found = uploads_.find(id);
  if (found == uploads_.end()) return core::fail(std::string(kUnknownUploadText));
  Entry& entry = found->second;
  // The body ends after the chunks already queued.
  sender = std::exchange(entry.sender, std::nullopt);
  // The sender is taken even here; a second finish only fails, and the entry stays in the map.
  if (!entry.thread) return core::fail(std::string(kUploadAlreadyFinishedText));
  UploadThread thread = std::move(*entry.thread);
  entry.thread.reset();
  return thread;
}

void UploadRegistry::remove(std::uint64_t id) {
  // Declared before the lock_guard, so the extracted entry is destroyed after the lock is
  // released.
  std::map<std::uint64_t, Entry>::node_type dropped;
  std::lock_guard lock(mutex_);
  dropped = uploads_.extract(id);
}

core::Result<std::uint16_t> upload_outcome_result(UploadOutcome outcome) {
  // An empty outcome is the one the thread leaves after catching an exception from run_upload.
  if (!outcome) return core::fail(std::string(kUploadThreadPanickedText));
  return std::move(*outcome);
}

}  // namespace mirelon::account
