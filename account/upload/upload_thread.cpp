#include "account/upload/upload_thread.h"

#include <system_error>
#include <utility>

#include "core/base/os_error.h"

namespace mirelon::account {

// Written by the upload thread before it ends, read after the join.
struct UploadThread::Slot {
  UploadOutcome outcome;
};

UploadThread::UploadThread(std::thread thread, std::shared_ptr<Slot> slot) noexcept
    : thread_(std::move(thread)), slot_(std::move(slot)) {}

UploadThread& UploadThread::operator=(UploadThread&& other) noexcept {
  if (this != &other) {
    detach();
    thread_ = std::move(other.thread_);
    slot_ = std::move(other.slot_);
  }
  return *this;
}

UploadThread::~UploadThread() { detach(); }

void UploadThread::detach() noexcept {
  if (thread_.joinable()) thread_.detach();
}

core::Result<UploadThread> UploadThread::start(UploadJob job, ChunkReader body, UploadTransport transport,
                                               const ThreadStarter& start_thread) {
  auto slot = std::make_shared<Slot>();
  shell::UniqueTask task = [slot, job = std::move(job), body = std::move(body),
                            transport = std::move(transport)]() mutable noexcept {
    // Whatever escapes the request (an allocation failure, a clock that
    // throws) ends this thread alone: the finish answers that it panicked.
    try {
      slot->outcome = run_upload(std::move(job), body, transport);
    } catch (...) {
      slot->outcome.reset();
    }
  };
  try {
    std::thread thread = start_thread ? start_thread(std::move(task)) : std::thread(std::move(task));
    return UploadThread(std::move(thread), std::move(slot));
  } catch (const std::system_error& error) {
    return core::fail("could not start the upload thread: " + core::os_error_text(error.code()));
  }
}

UploadOutcome UploadThread::join() {
  thread_.join();
  return std::move(slot_->outcome);
}

}  // namespace mirelon::account
