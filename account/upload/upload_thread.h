#pragma once
// The thread of one upload: unnamed, default stack, with an HTTP client of
// its own for the life of its one request. Its handle is joined by the
// finish; a handle dropped unjoined (an abort, the registry going) lets the
// thread run out on its own.

#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "account/upload/upload_request.h"
#include "core/base/result.h"
#include "shell/api/unique_task.h"

namespace mirelon::account {

// Starts a thread running `task`; std::thread in the program. Throws
// std::system_error when no thread can be started.
using ThreadStarter = std::function<std::thread(shell::UniqueTask task)>;

// What the thread ended with: its result, or none when an exception
// reached the thread's top ("the upload thread panicked").
using UploadOutcome = std::optional<UploadResult>;

class UploadThread {
 public:
  // The caller's thread; never blocks for long. Starts the thread on the
  // job; it owns the job and the reader. Fails with
  // "could not start the upload thread: {}" and the system's text.
  static core::Result<UploadThread> start(UploadJob job, ChunkReader body, UploadTransport transport,
                                          const ThreadStarter& start_thread);

  UploadThread(UploadThread&&) noexcept = default;
  UploadThread& operator=(UploadThread&&) noexcept;
  // Detaches a thread not joined.
  ~UploadThread();

  // Any thread but the upload thread; blocks until the request has ended.
  // Once only.
  UploadOutcome join();

 private:
  struct Slot;
  UploadThread(std::thread thread, std::shared_ptr<Slot> slot) noexcept;
  void detach() noexcept;

  std::thread thread_;
  std::shared_ptr<Slot> slot_;
};

}  // namespace mirelon::account
