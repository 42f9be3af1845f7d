// The click and cue commands. Their arguments (the cue clip's headers and
// body included) are read and checked by the dispatcher; each body below
// waits for its AudioEngine method and until then answers a plain internal
// error, so the page's call still settles.
#include "commands/native/click_cue_commands.h"

#include <bit>

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer native_set_click(engine::AudioEngine&, std::optional<ClickConfig>) {
  return answer_body_not_built("native_set_click");
}

shell::Answer native_set_cue_channel(engine::AudioEngine&, std::optional<CueChannelConfig>) {
  return answer_body_not_built("native_set_cue_channel");
}

shell::Answer native_load_cue_clip(engine::AudioEngine&, PercentDecodedHeader, PercentDecodedU32,
                                   RawBody) {
  return answer_body_not_built("native_load_cue_clip");
}

shell::Answer native_schedule_cue(engine::AudioEngine&, std::string, double) {
  return answer_body_not_built("native_schedule_cue");
}

std::vector<float> cue_clip_samples(std::span<const std::uint8_t> body) {
  std::vector<float> samples(body.size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint8_t* bytes = body.data() + 4 * i;
    const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    samples[i] = std::bit_cast<float>(bits);
  }
  return samples;
}

}  // namespace mirelon::commands
