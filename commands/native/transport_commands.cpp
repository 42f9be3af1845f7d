/*
 * Forwards the page's transport and master-volume commands to the AudioEngine on the main thread
 * and answers null; only native_play adapts an argument.
 */
#include "commands/native/transport_commands.h"

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer native_play(engine::AudioEngine& engine, double offset_sec, double fade_in_sec,
                          std::optional<double> pre_roll_sec) {
  // With value_or(0.0), an explicit pre-roll of 0 and an absent one play alike.
  engine.play(offset_sec, fade_in_sec, pre_roll_sec.value_or(0.0));
  return answer_null();
}

shell::Answer native_pause(engine::AudioEngine& engine) {
  engine.pause();
  return answer_null();
}

shell::Answer native_stop(engine::AudioEngine& engine) {
  engine.stop();
  return answer_null();
}

shell::Answer native_set_master_volume(engine::AudioEngine& engine, double db) {
  engine.set_master_volume(db);
  return answer_null();
}

shell::Answer native_crossfade_out(engine::AudioEngine& engine, double duration_sec, bool fade) {
  engine.crossfade_out(duration_sec, fade);
  return answer_null();
}

}  // namespace mirelon::commands
