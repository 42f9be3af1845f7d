// The stem mix commands' bodies. Their arguments are read and checked by the
// dispatcher; each body below waits for its AudioEngine method and until
// then answers a plain internal error, so the page's call still settles.
#include "commands/native/stem_mix_commands.h"

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer native_set_stem_volume(engine::AudioEngine&, std::string, double) {
  return answer_body_not_built("native_set_stem_volume");
}

shell::Answer native_set_stem_pan(engine::AudioEngine&, std::string, double) {
  return answer_body_not_built("native_set_stem_pan");
}

shell::Answer native_set_stem_mute(engine::AudioEngine&, std::string, bool) {
  return answer_body_not_built("native_set_stem_mute");
}

shell::Answer native_set_stem_solo(engine::AudioEngine&, std::string, bool) {
  return answer_body_not_built("native_set_stem_solo");
}

shell::Answer native_set_stem_outputs(engine::AudioEngine&, std::string, std::uint16_t, std::uint16_t) {
  return answer_body_not_built("native_set_stem_outputs");
}

}  // namespace mirelon::commands
