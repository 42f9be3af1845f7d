/*
 * Main-thread forwarders from the page's per-stem mix commands to the AudioEngine. Each passes the
 * stem id and the value through unchanged and answers null, so the answer never tells the page
 * whether the stem exists.
 */
#include "commands/native/stem_mix_commands.h"

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer native_set_stem_volume(engine::AudioEngine& engine, std::string stem_id, double db) {
  engine.set_stem_volume(stem_id, db);
  return answer_null();
}

shell::Answer native_set_stem_pan(engine::AudioEngine& engine, std::string stem_id, double pan) {
  engine.set_stem_pan(stem_id, pan);
  return answer_null();
}

shell::Answer native_set_stem_mute(engine::AudioEngine& engine, std::string stem_id, bool muted) {
  engine.set_stem_mute(stem_id, muted);
  return answer_null();
}

shell::Answer native_set_stem_solo(engine::AudioEngine& engine, std::string stem_id, bool soloed) {
  engine.set_stem_solo(stem_id, soloed);
  return answer_null();
}

shell::Answer native_set_stem_outputs(engine::AudioEngine& engine, std::string stem_id, std::uint16_t left,
                                      std::uint16_t right) {
  // left and right are passed as the page sent them; no range check is made here.
  engine.set_stem_outputs(stem_id, left, right);
  return answer_null();
}

}  // namespace mirelon::commands
