#include "commands/native/mixer_post_commands.h"

#include <cstdint>

#include "commands/dispatch/answers.h"
#include "commands/records/answer_records.h"
#include "core/base/units.h"
#include "core/mixer/mixer_command.h"

namespace mirelon::commands {
namespace {

// The song's target gain while faded: the nearest float to 0.001.
constexpr float kFadedGain = 0.001f;
constexpr float kUnfadedGain = 1.0f;

std::uint64_t frames_at_output_rate(const engine::AudioEngine& engine, double seconds) {
  return core::seconds_to_frames(seconds, engine.status().sample_rate());
}

}  // namespace

shell::Answer native_seek(engine::AudioEngine& engine, double seconds) {
  // Not a number reads as 0 as well, like every conversion to frames.
  const double position_sec = seconds > 0.0 ? seconds : 0.0;
  engine.send_command(core::MixerCommand::Seek{frames_at_output_rate(engine, position_sec)});
  const core::MixerStatus& status = engine.status();
  const PositionEvent event{position_sec, status.playing(), status.jumps()};
  engine.events().position(event);
  return answer_null();
}

shell::Answer native_schedule_jump(engine::AudioEngine& engine, double at_sec, double to_sec) {
  const std::uint64_t at_frame = frames_at_output_rate(engine, at_sec);
  const std::uint64_t to_frame = frames_at_output_rate(engine, to_sec);
  return answer_json(engine.send_command(core::MixerCommand::ScheduleJump{at_frame, to_frame}));
}

shell::Answer native_set_fade(engine::AudioEngine& engine, bool faded, double duration_sec) {
  // A length beyond 32 bits saturates: a very long fade never becomes a short one.
  const std::uint32_t frames = core::seconds_to_frames_u32(duration_sec, engine.status().sample_rate());
  engine.send_command(core::MixerCommand::SetSongFade{faded ? kFadedGain : kUnfadedGain, frames});
  return answer_null();
}

shell::Answer native_cancel_cues(engine::AudioEngine& engine) {
  engine.send_command(core::MixerCommand::CancelCues{});
  return answer_null();
}

}  // namespace mirelon::commands
