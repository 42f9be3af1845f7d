// The song commands' bodies. Their arguments are read and checked by the
// dispatcher; each body below waits for its AudioEngine method and until
// then answers a plain internal error, so the page's call still settles.
#include "commands/native/song_commands.h"

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

core::Result<BlockingWork> native_load_song(std::shared_ptr<engine::AudioEngine>, std::string,
                                            std::uint64_t, std::vector<StemLoadConfig>) {
  return core::fail(body_not_built("native_load_song"));
}

core::Result<BlockingWork> native_prefetch_song(std::shared_ptr<engine::AudioEngine>, std::string,
                                                std::uint64_t, std::vector<StemLoadConfig>) {
  return core::fail(body_not_built("native_prefetch_song"));
}

core::Result<BlockingWork> native_swap_variant(std::shared_ptr<engine::AudioEngine>,
                                               std::vector<VariantStem>) {
  return core::fail(body_not_built("native_swap_variant"));
}

core::Result<BlockingWork> native_get_mipmap(std::shared_ptr<engine::AudioEngine>, std::string) {
  return core::fail(body_not_built("native_get_mipmap"));
}

shell::Answer native_cancel_load(engine::AudioEngine&, std::string, std::uint64_t) {
  return answer_body_not_built("native_cancel_load");
}

shell::Answer native_prepare_for_new_song(engine::AudioEngine&, std::string) {
  return answer_body_not_built("native_prepare_for_new_song");
}

shell::Answer native_evict_song(engine::AudioEngine&, std::string) {
  return answer_body_not_built("native_evict_song");
}

shell::Answer native_dispose_all(engine::AudioEngine&) {
  return answer_body_not_built("native_dispose_all");
}

}  // namespace mirelon::commands
