#pragma once
// The commands that the engine posts to the mixer, and the bounded queue that
// carries them to the render thread.
//
// A command is a small trivially copyable value: a kind (the variant's index,
// 0 to 24) and that kind's payload. What a command owns travels as a raw
// pointer: a Ref's one reference (Ref::release) or the song table itself.
// Build owning commands with the factory functions, which take the
// reference over; a command that is never delivered must give it back with
// release_payload on the sending thread. A delivered command hands what it
// owns to the mixer, which keeps it or retires it; the mixer never frees.

#include <cstdint>
#include <memory>
#include <type_traits>
#include <variant>

#include "core/base/ref.h"
#include "core/mixer/click_track.h"
#include "core/mixer/cue_clip.h"
#include "core/mixer/pcm_source.h"
#include "core/rt/mpsc_queue.h"

namespace mirelon::core {

struct SongTable;

enum class MixerCommandKind : std::uint8_t {
  SetSong = 0,
  Play = 1,
  Pause = 2,
  Stop = 3,
  Seek = 4,
  ScheduleJump = 5,
  SetStemGain = 6,
  SetStemPan = 7,
  SetStemMute = 8,
  SetStemSolo = 9,
  SetMasterGain = 10,
  SetSongFade = 11,
  SetStemOutputs = 12,
  SwapStemSource = 13,
  SetCueChannel = 14,
  ScheduleCue = 15,
  CancelCues = 16,
  SetClick = 17,
  CrossfadeOut = 18,
  EndCrossfade = 19,
  UnloadSong = 20,
  // The loop player's kinds: applied like all others, posted by nothing in
  // the engine.
  StartLoop = 21,
  StopLoops = 22,
  SetLoopGain = 23,
  SetLoopOutputs = 24,
};

struct MixerCommand {
  // Payloads, in kind order. Gains are linear; frames are at the output rate;
  // `voice` indexes the current song table's voices.
  struct SetSong {
    SongTable* table;  // owned alone; build with set_song()
  };
  struct Play {
    std::uint64_t start_frame;
    std::uint64_t pre_roll_frames;
    std::uint32_t fade_frames;
    float start_gain;
  };
  struct Pause {};
  struct Stop {};
  struct Seek {
    std::uint64_t frame;
  };
  struct ScheduleJump {
    std::uint64_t at_frame;
    std::uint64_t to_frame;
  };
  struct SetStemGain {
    std::uint64_t voice;
    float gain;
  };
  struct SetStemPan {
    std::uint64_t voice;
    float pan;
  };
  struct SetStemMute {
    std::uint64_t voice;
    bool muted;
  };
  struct SetStemSolo {
    std::uint64_t voice;
    bool soloed;
  };
  struct SetMasterGain {
    float gain;
  };
  struct SetSongFade {
    float target;
    std::uint32_t frames;
  };
  struct SetStemOutputs {
    std::uint64_t voice;
    std::uint16_t left;
    std::uint16_t right;
  };
  struct SwapStemSource {
    std::uint64_t voice;
    PcmSource* source;  // one reference; build with swap_stem_source()
  };
  struct SetCueChannel {
    bool enabled;
    bool muted;
    bool soloed;
    std::uint16_t left;
    std::uint16_t right;
    float gain;
    float pan;
  };
  struct ScheduleCue {
    std::uint64_t start_frame;
    CueClip* clip;  // one reference; build with schedule_cue()
  };
  struct CancelCues {};
  struct SetClick {
    bool muted;
    bool soloed;
    std::uint16_t left;
    std::uint16_t right;
    float gain;
    float pan;
    ClickTrack* track;  // one reference or null; build with set_click()
  };
  struct CrossfadeOut {
    bool fade;
    std::uint32_t frames;
    float target;
    std::uint64_t token;
  };
  struct EndCrossfade {
    std::uint64_t token;
  };
  struct UnloadSong {};
  struct StartLoop {
    PcmSource* source;  // one reference; build with start_loop()
    std::uint32_t fade_in_frames;
    std::uint32_t fade_out_frames;
  };
  struct StopLoops {
    std::uint32_t fade_frames;
  };
  struct SetLoopGain {
    float gain;
  };
  struct SetLoopOutputs {
    std::uint16_t left;
    std::uint16_t right;
  };

  using Payload =
      std::variant<SetSong, Play, Pause, Stop, Seek, ScheduleJump, SetStemGain, SetStemPan,
                   SetStemMute, SetStemSolo, SetMasterGain, SetSongFade, SetStemOutputs,
                   SwapStemSource, SetCueChannel, ScheduleCue, CancelCues, SetClick, CrossfadeOut,
                   EndCrossfade, UnloadSong, StartLoop, StopLoops, SetLoopGain, SetLoopOutputs>;

  // A SetSong without a table: only the queue's empty cells hold it.
  MixerCommand() noexcept = default;

  // The kinds that own nothing convert from their payload:
  // queue.try_push(MixerCommand::Seek{frame}).
  template <class P>
    requires(std::is_constructible_v<Payload, P> && !std::is_same_v<P, SetSong> &&
             !std::is_same_v<P, SwapStemSource> && !std::is_same_v<P, ScheduleCue> &&
             !std::is_same_v<P, SetClick> && !std::is_same_v<P, StartLoop>)
  MixerCommand(P plain) noexcept : payload(plain) {}  // NOLINT: implicit by design

  // The kinds that own something take it over from these.
  static MixerCommand set_song(std::unique_ptr<SongTable> table) noexcept;
  static MixerCommand swap_stem_source(std::uint64_t voice, Ref<PcmSource> source) noexcept;
  static MixerCommand schedule_cue(std::uint64_t start_frame, Ref<CueClip> clip) noexcept;
  // The click settings with `track` left null; the track (or none) is given apart.
  static MixerCommand set_click(SetClick settings, Ref<ClickTrack> track) noexcept;
  static MixerCommand start_loop(Ref<PcmSource> source, std::uint32_t fade_in_frames,
                                 std::uint32_t fade_out_frames) noexcept;

  MixerCommandKind kind() const noexcept { return static_cast<MixerCommandKind>(payload.index()); }

  Payload payload;
};

static_assert(std::is_trivially_copyable_v<MixerCommand>);
static_assert(std::is_trivially_destructible_v<MixerCommand>);
static_assert(sizeof(MixerCommand) == 32);
static_assert(std::variant_size_v<MixerCommand::Payload> == 25);

// The sending thread, for a command that was never delivered (no stream, or
// the queue stayed full): releases what it owns. The song table is freed
// here with every reference it holds; the other kinds drop one reference.
void release_payload(const MixerCommand& command) noexcept;

struct ReleaseCommandPayload {
  void operator()(const MixerCommand& command) const noexcept { release_payload(command); }
};

// 512 commands; any engine thread pushes (try_push: any thread, never blocks,
// false when full), only the render thread pops. Whoever lets go of it last
// releases the payloads of the commands still in it.
inline constexpr std::size_t kCommandQueueCapacity = 512;
using CommandQueue = MpscQueue<MixerCommand, kCommandQueueCapacity, ReleaseCommandPayload>;

}  // namespace mirelon::core
