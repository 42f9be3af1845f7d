/*
 * Test helpers for the control tests. They render a mixer command as one line of text by visiting
 * its payload variant, and build interleaved stereo PCM sources and song slots at 48 kHz. They
 * also install a slot as the engine's active song and read single samples from rendered output.
 * song_slot derives the slot's duration from its longest source. install_active_song takes the
 * slot's track list before moving the slot into engine state, and it sends the song table to the
 * mixer before any Play command.
 */
#include "tests/engine/controls/control_fixtures.h"

#include <gtest/gtest.h>

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/mixer/song_table.h"
#include "engine/songs/song_slots.h"

namespace mirelon::test {
namespace {

using core::MixerCommand;

// Visitor with one overload per payload alternative; std::visit needs every alternative of the
// variant to be callable here, so each new command kind needs its own case. Pointer fields are
// tested for null before use, and a null one prints as 0 or "none".
struct Describe {
  std::string operator()(const MixerCommand::SetSong& c) const {
    // Only the table's voice count is shown, so a null table and an empty one both print voices=0.
    return fmt::format("SetSong{{voices={}}}", c.table != nullptr ? c.table->voice_count : 0);
  }
  std::string operator()(const MixerCommand::Play& c) const {
    // Doubled braces are literal braces in fmt; floats print in fmt's shortest round-trip form, so
    // a start_gain of 1.0f prints as 1.
    return fmt::format("Play{{start_frame={}, pre_roll_frames={}, fade_frames={}, start_gain={}}}", c.start_frame,
                       c.pre_roll_frames, c.fade_frames, c.start_gain);
  }
  std::string operator()(const MixerCommand::Pause&) const { return "Pause{}"; }
  std::string operator()(const MixerCommand::Stop&) const { return "Stop{}"; }
  std::string operator()(const MixerCommand::Seek& c) const { return fmt::format("Seek{{frame={}}}", c.frame); }
  std::string operator()(const MixerCommand::ScheduleJump& c) const {
    return fmt::format("ScheduleJump{{at_frame={}, to_frame={}}}", c.at_frame, c.to_frame);
  }
  std::string operator()(const MixerCommand::SetStemGain& c) const {
    return fmt::format("SetStemGain{{voice={}, gain={}}}", c.voice, c.gain);
  }
  std::string operator()(const MixerCommand::SetStemPan& c) const {
    return fmt::format("SetStemPan{{voice={}, pan={}}}", c.voice, c.pan);
  }
  std::string operator()(const MixerCommand::SetStemMute& c) const {
    return fmt::format("SetStemMute{{voice={}, muted={}}}", c.voice, c.muted);
  }
  std::string operator()(const MixerCommand::SetStemSolo& c) const {
    return fmt::format("SetStemSolo{{voice={}, soloed={}}}", c.voice, c.soloed);
  }
  std::string operator()(const MixerCommand::SetMasterGain& c) const {
    return fmt::format("SetMasterGain{{gain={}}}", c.gain);
  }
  std::string operator()(const MixerCommand::SetSongFade& c) const {
    return fmt::format("SetSongFade{{target={}, frames={}}}", c.target, c.frames);
  }
  std::string operator()(const MixerCommand::SetStemOutputs& c) const {
    return fmt::format("SetStemOutputs{{voice={}, left={}, right={}}}", c.voice, c.left, c.right);
  }
  std::string operator()(const MixerCommand::SwapStemSource& c) const {
    // The swapped source is shown only by its frame count, so two different sources of equal
    // length print the same.
    return fmt::format("SwapStemSource{{voice={}, source=<frames {}>}}", c.voice,
                       c.source != nullptr ? c.source->frames() : 0);
  }
  std::string operator()(const MixerCommand::SetCueChannel& c) const {
    return fmt::format("SetCueChannel{{enabled={}, muted={}, soloed={}, left={}, right={}, gain={}, pan={}}}",
                       c.enabled, c.muted, c.soloed, c.left, c.right, c.gain, c.pan);
  }
  std::string operator()(const MixerCommand::ScheduleCue& c) const {
    // Both branches of the conditional become std::string: fmt::format returns one and the literal
    // "none" converts to it.
    return fmt::format("ScheduleCue{{start_frame={}, clip={}}}", c.start_frame,
                       c.clip != nullptr ? fmt::format("<frames {}>", c.clip->frames()) : "none");
  }
  std::string operator()(const MixerCommand::CancelCues&) const { return "CancelCues{}"; }
  std::string operator()(const MixerCommand::SetClick& c) const {
    // The click track is summarized by its counts, e.g. "<beats 3, voices 2>", or "none" when
    // null.
    const std::string track =
        c.track != nullptr
            ? fmt::format("<beats {}, voices {}>", c.track->beats().size(), c.track->voices().size())
            : "none";
    return fmt::format("SetClick{{muted={}, soloed={}, left={}, right={}, gain={}, pan={}, track={}}}", c.muted,
                       c.soloed, c.left, c.right, c.gain, c.pan, track);
  }
  std::string operator()(const MixerCommand::CrossfadeOut& c) const {
    return fmt::format("CrossfadeOut{{fade={}, frames={}, target={}, token={}}}", c.fade, c.frames, c.target,
                       c.token);
  }
  std::string operator()(const MixerCommand::EndCrossfade& c) const {
    return fmt::format("EndCrossfade{{token={}}}", c.token);
  }
  std::string operator()(const MixerCommand::UnloadSong&) const { return "UnloadSong{}"; }
  // The loop commands print only their kind, so two loop commands of the same kind with different
  // fields compare equal as text.
  std::string operator()(const MixerCommand::StartLoop&) const { return "StartLoop{...}"; }
  std::string operator()(const MixerCommand::StopLoops&) const { return "StopLoops{...}"; }
  std::string operator()(const MixerCommand::SetLoopGain&) const { return "SetLoopGain{...}"; }
  std::string operator()(const MixerCommand::SetLoopOutputs&) const { return "SetLoopOutputs{...}"; }
};

}  // namespace

// Tests compare this text with whole expected strings, so a mismatch shows every field at once.
std::string command_text(const core::MixerCommand& command) { return std::visit(Describe{}, command.payload); }

core::Ref<core::PcmSource> stereo_source(std::uint64_t frames, float left, float right) {
  // Frames are interleaved left then right, so the vector holds 2 × frames floats; e.g. 3 frames
  // of (0.2, 0.4) give {0.2, 0.4, 0.2, 0.4, 0.2, 0.4}, and 0 frames give an empty source.
  std::vector<float> samples(2 * frames);
  for (std::uint64_t f = 0; f < frames; ++f) {
    samples[2 * f] = left;
    samples[2 * f + 1] = right;
  }
  // The rate is fixed at 48000 Hz to match song_slot's sample_rate and its duration arithmetic.
  return core::PcmSource::in_memory(std::move(samples), 48000);
}

engine::SongSlot song_slot(std::string song_id, std::vector<core::Ref<core::PcmSource>> sources) {
  // Fields not named here keep their defaults, so each stem's mix starts at the slot record's
  // default values.
  engine::SongSlot slot{.song_id = std::move(song_id), .sample_rate = 48000};
  std::uint64_t longest = 0;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    // The same text serves as url, cache_key and current_url, so a stem's locators agree with each
    // other and differ between stems only by index.
    const std::string url = fmt::format("https://stems.example/s{}.m4a", i);
    // The frame count is read before the move below, which leaves sources[i] moved-from.
    longest = std::max(longest, sources[i]->frames());
    slot.stems.push_back(
        engine::StemRecord{.stem_id = fmt::format("s{}", i), .url = url, .cache_key = url, .current_url = url,
                           .pcm = std::move(sources[i])});
  }
  // Duration is the longest stem in seconds, e.g. 96000 frames give 2.0; with no sources it is 0.
  slot.duration_sec = static_cast<double>(longest) / 48000.0;
  return slot;
}

void install_active_song(engine::AudioEngine& engine, engine::SongSlot slot, bool play) {
  // The track list must be taken here, before the slot is moved into engine state below.
  std::vector<core::TrackSpec> specs = engine::track_list(slot);
  {
    // The lock is scoped so it is released before send_command. The slot is appended after any
    // slots already kept and is made active by its id.
    engine::EngineLock state = engine.lock_state();
    state->active_song = slot.song_id;
    state->slots.push_back(std::move(slot));
  }
  auto table = core::SongTable::build(specs);
  // ASSERT_* in a void helper returns only from this helper, not from the calling test, so the
  // caller carries on after a failed install.
  ASSERT_TRUE(table.ok()) << table.error().text;
  // The song table reaches the mixer before Play, so the Play below applies to this song.
  ASSERT_TRUE(engine.send_command(core::MixerCommand::set_song(std::move(table).value())));
  if (play) {
    // Plays from frame 0 with no pre-roll and no fade, at unity start gain.
    ASSERT_TRUE(engine.send_command(
        core::MixerCommand::Play{.start_frame = 0, .pre_roll_frames = 0, .fade_frames = 0, .start_gain = 1.0f}));
  }
}

float sample(const std::vector<float>& interleaved, std::size_t frame, std::size_t channel) {
  // Frame f's left sample is at 2f and its right at 2f + 1; e.g. frame 1023, channel 1 is index
  // 2047.
  const std::size_t index = 2 * frame + channel;
  EXPECT_LT(index, interleaved.size());
  // An index past the end records a non-fatal failure and yields 0.0f, so the test continues
  // without reading outside the vector.
  return index < interleaved.size() ? interleaved[index] : 0.0f;
}

}  // namespace mirelon::test
