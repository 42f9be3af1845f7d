#pragma once
// Song uploads: desktop_upload_begin, desktop_upload_chunk (raw body),
// desktop_upload_progress, desktop_upload_abort (synchronous) and
// desktop_upload_finish (asynchronous: it waits for the upload's thread).

#include <cstdint>
#include <memory>
#include <string>

#include "commands/desktop/desktop_states.h"
#include "commands/dispatch/blocking_work.h"
#include "commands/dispatch/raw_arguments.h"
#include "core/base/result.h"
#include "shell/api/answer.h"

namespace mirelon::commands {

// Main thread. UploadRegistry::begin; the new upload id, or "not an upload
// URL", "could not start the upload thread: {}".
shell::Answer desktop_upload_begin(UploadRegistry& registry, std::string url,
                                   std::string content_type, std::uint64_t size);
// Main thread. The next chunk of upload `id` (header x-upload-id, not
// percent-decoded); null, or "unknown upload", "the upload is already
// finished", "the upload has ended".
shell::Answer desktop_upload_chunk(UploadRegistry& registry, U64Header id, RawBody body);
// Main thread. UploadProgress of upload `id`, or "unknown upload".
shell::Answer desktop_upload_progress(UploadRegistry& registry, std::uint64_t id);
// Main thread. Drops upload `id`, known or not; null.
shell::Answer desktop_upload_abort(UploadRegistry& registry, std::uint64_t id);
// Run-time task; takes the registry lock briefly. Closes the upload's chunk
// channel and takes its thread ("unknown upload", "the upload is already
// finished"); the blocking work joins the thread, removes the entry and
// answers the HTTP status as a number, "the upload thread panicked" or the
// upload's error text. A failed join answers the run time's text alone; the
// entry goes then too, before the answer, even when the work never ran.
core::Result<BlockingWork> desktop_upload_finish(std::shared_ptr<UploadRegistry> registry,
                                                 std::uint64_t id);

}  // namespace mirelon::commands
