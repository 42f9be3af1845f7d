// The upload commands' bodies. Their state is looked up and their arguments
// (the chunk's header and body included) read by the dispatcher; the work
// is the upload registry's.
#include "commands/desktop/upload_commands.h"

#include <utility>

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer desktop_upload_begin(UploadRegistry& registry, std::string url, std::string content_type,
                                   std::uint64_t size) {
  core::Result<std::uint64_t> id = registry.begin(url, std::move(content_type), size);
  if (!id) return answer_error(std::move(id).error().text);
  return answer_json(id.value());
}

shell::Answer desktop_upload_chunk(UploadRegistry& registry, U64Header id, RawBody body) {
  // The body was moved out of the request and moves on into the channel.
  return answer_status(registry.push_chunk(id.value, std::move(body.bytes)));
}

shell::Answer desktop_upload_progress(UploadRegistry& registry, std::uint64_t id) {
  core::Result<account::UploadProgress> progress = registry.progress(id);
  if (!progress) return answer_error(std::move(progress).error().text);
  return answer_record(progress.value());
}

shell::Answer desktop_upload_abort(UploadRegistry& registry, std::uint64_t id) {
  registry.abort(id);
  return answer_null();
}

namespace {

// The finish's last step, taken whatever becomes of its blocking work: the
// work returns, throws, or is dropped unrun by the run time. Left behind,
// the entry would answer every later finish "the upload is already
// finished" in place of "unknown upload".
class EntryRemoval {
 public:
  EntryRemoval(std::shared_ptr<UploadRegistry> registry, std::uint64_t id) noexcept
      : registry_(std::move(registry)), id_(id) {}
  EntryRemoval(EntryRemoval&&) noexcept = default;
  EntryRemoval& operator=(EntryRemoval&&) = delete;
  ~EntryRemoval() { now(); }

  // Removes the entry if it is still there (an abort may have taken it).
  void now() noexcept {
    if (registry_ == nullptr) return;
    registry_->remove(id_);
    registry_.reset();
  }

 private:
  std::shared_ptr<UploadRegistry> registry_;
  std::uint64_t id_;
};

}  // namespace

core::Result<BlockingWork> desktop_upload_finish(std::shared_ptr<UploadRegistry> registry, std::uint64_t id) {
  core::Result<account::UploadThread> thread = registry->take_for_finish(id);
  if (!thread) return core::fail(std::move(thread).error());
  return BlockingWork(
      [removal = EntryRemoval(std::move(registry), id), thread = std::move(thread).value()]() mutable {
        account::UploadOutcome outcome = thread.join();
        removal.now();
        core::Result<std::uint16_t> status = account::upload_outcome_result(std::move(outcome));
        return status ? answer_json(status.value()) : answer_error(std::move(status).error().text);
      });
}

}  // namespace mirelon::commands
