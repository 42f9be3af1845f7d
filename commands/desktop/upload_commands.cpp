// The upload commands' bodies. Their state is looked up and their arguments
// (the chunk's header and body included) read by the dispatcher; the bodies
// come with the upload registry and until then answer a plain internal error.
#include "commands/desktop/upload_commands.h"

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer desktop_upload_begin(UploadRegistry&, std::string, std::string, std::uint64_t) {
  return answer_body_not_built("desktop_upload_begin");
}

shell::Answer desktop_upload_chunk(UploadRegistry&, U64Header, RawBody) {
  return answer_body_not_built("desktop_upload_chunk");
}

shell::Answer desktop_upload_progress(UploadRegistry&, std::uint64_t) {
  return answer_body_not_built("desktop_upload_progress");
}

shell::Answer desktop_upload_abort(UploadRegistry&, std::uint64_t) {
  return answer_body_not_built("desktop_upload_abort");
}

core::Result<BlockingWork> desktop_upload_finish(std::shared_ptr<UploadRegistry>, std::uint64_t) {
  return core::fail(body_not_built("desktop_upload_finish"));
}

}  // namespace mirelon::commands
