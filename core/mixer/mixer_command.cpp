/*
 * Builds the commands that carry owned objects and gives back what they own when they are never
 * delivered. Each factory releases the Ref's one reference, or the table, into a raw pointer in
 * the payload. release_payload recognises five owning kinds and takes their pointers back; every
 * other kind owns nothing and is left alone.
 */
#include "core/mixer/mixer_command.h"

#include "core/mixer/song_table.h"

namespace mirelon::core {

MixerCommand MixerCommand::set_song(std::unique_ptr<SongTable> table) noexcept {
  MixerCommand command;
  command.payload = SetSong{table.release()};
  return command;
}

MixerCommand MixerCommand::swap_stem_source(std::uint64_t voice, Ref<PcmSource> source) noexcept {
  MixerCommand command;
  command.payload = SwapStemSource{voice, source.release()};
  return command;
}

MixerCommand MixerCommand::schedule_cue(std::uint64_t start_frame, Ref<CueClip> clip) noexcept {
  MixerCommand command;
  command.payload = ScheduleCue{start_frame, clip.release()};
  return command;
}

// Any track pointer already in `settings` is overwritten; an empty Ref leaves it null.
MixerCommand MixerCommand::set_click(SetClick settings, Ref<ClickTrack> track) noexcept {
  settings.track = track.release();
  MixerCommand command;
  command.payload = settings;
  return command;
}

MixerCommand MixerCommand::start_loop(Ref<PcmSource> source, std::uint32_t fade_in_frames,
                                      std::uint32_t fade_out_frames) noexcept {
  MixerCommand command;
  command.payload = StartLoop{source.release(), fade_in_frames, fade_out_frames};
  return command;
}

// Adopting the raw pointer back into a Ref and resetting it drops the one reference its factory
// released.
void release_payload(const MixerCommand& command) noexcept {
  if (const auto* set_song = std::get_if<MixerCommand::SetSong>(&command.payload)) {
    delete set_song->table;
  } else if (const auto* swap = std::get_if<MixerCommand::SwapStemSource>(&command.payload)) {
    Ref<PcmSource>::adopt(swap->source).reset();
  } else if (const auto* cue = std::get_if<MixerCommand::ScheduleCue>(&command.payload)) {
    Ref<CueClip>::adopt(cue->clip).reset();
  } else if (const auto* click = std::get_if<MixerCommand::SetClick>(&command.payload)) {
    Ref<ClickTrack>::adopt(click->track).reset();
  } else if (const auto* loop = std::get_if<MixerCommand::StartLoop>(&command.payload)) {
    Ref<PcmSource>::adopt(loop->source).reset();
  }
}

}  // namespace mirelon::core
