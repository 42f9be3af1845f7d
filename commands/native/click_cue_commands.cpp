/*
 * Main-thread bodies that forward click and cue settings to the AudioEngine and answer null, plus
 * the decoder that turns a raw cue clip body into float samples before the engine stores them.
 */
#include "commands/native/click_cue_commands.h"

#include <bit>
#include <utility>

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

shell::Answer native_set_click(engine::AudioEngine& engine, std::optional<ClickConfig> click) {
  engine.set_click(click);
  return answer_null();
}

shell::Answer native_set_cue_channel(engine::AudioEngine& engine, std::optional<CueChannelConfig> mix) {
  engine.set_cue_channel(mix);
  return answer_null();
}

shell::Answer native_load_cue_clip(engine::AudioEngine& engine, PercentDecodedHeader clip_id,
                                   PercentDecodedU32 sample_rate, RawBody body) {
  // The clip is decoded before load_cue_clip is called, so a body too large to allocate throws
  // before the engine sees anything.
  engine.load_cue_clip(std::move(clip_id.value), sample_rate.value, cue_clip_samples(body.bytes));
  return answer_null();
}

shell::Answer native_schedule_cue(engine::AudioEngine& engine, std::string clip_id, double at_sec) {
  return answer_json(engine.schedule_cue(clip_id, at_sec));
}

std::vector<float> cue_clip_samples(std::span<const std::uint8_t> body) {
  // Integer division drops a trailing partial sample: a 10-byte body gives 2 samples, and its last
  // 2 bytes are never read.
  std::vector<float> samples(body.size() / 4);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const std::uint8_t* bytes = body.data() + 4 * i;
    // Building the value from single bytes makes the result independent of the host's byte order
    // and of the body's alignment.
    const std::uint32_t bits = std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 |
                               std::uint32_t{bytes[2]} << 16 | std::uint32_t{bytes[3]} << 24;
    samples[i] = std::bit_cast<float>(bits);
  }
  return samples;
}

}  // namespace mirelon::commands
