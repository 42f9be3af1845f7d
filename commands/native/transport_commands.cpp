// The transport commands' bodies. Their arguments are read and checked by
// the dispatcher; each body below waits for its AudioEngine method and until
// then answers a plain internal error, so the page's call still settles.
#include "commands/native/transport_commands.h"

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer native_play(engine::AudioEngine&, double, double, std::optional<double>) {
  return answer_body_not_built("native_play");
}

shell::Answer native_pause(engine::AudioEngine&) { return answer_body_not_built("native_pause"); }

shell::Answer native_stop(engine::AudioEngine&) { return answer_body_not_built("native_stop"); }

shell::Answer native_set_master_volume(engine::AudioEngine&, double) {
  return answer_body_not_built("native_set_master_volume");
}

shell::Answer native_crossfade_out(engine::AudioEngine&, double, bool) {
  return answer_body_not_built("native_crossfade_out");
}

}  // namespace mirelon::commands
