/*
 * Declares every command in one compile-time array sorted by name length, derives from it an index
 * of array ranges per name length, and dispatches a shell request by looking up its name there.
 * The consteval builder checks at compile time that no name is too long, that lengths never
 * decrease and that no name repeats, so a bad table stops the build. find_command picks the range
 * for the name's length and compares whole names only inside it. invoke_handler runs the found
 * row's frame with the request and the services, and make_invoke_handler captures those services
 * in the closure the shell registers.
 */
#include "commands/dispatch/command_table.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <utility>

#include "commands/desktop/desktop_commands.h"
#include "commands/desktop/desktop_states.h"
#include "commands/desktop/sign_in_commands.h"
#include "commands/desktop/upload_commands.h"
#include "commands/native/cache_commands.h"
#include "commands/native/click_cue_commands.h"
#include "commands/native/device_commands.h"
#include "commands/native/meter_commands.h"
#include "commands/native/mixer_post_commands.h"
#include "commands/native/pushed_stem_commands.h"
#include "commands/native/song_commands.h"
#include "commands/native/stem_mix_commands.h"
#include "commands/native/transport_commands.h"
#include "engine/audio_engine/audio_engine.h"

namespace mirelon::commands {

// Gives each state type that a row below takes a readable name as StateName<T>::value; these four
// specialisations cover every registered type the rows use other than NoState.
template <>
struct StateName<engine::AudioEngine> {
  static constexpr std::string_view value = "AudioEngine";
};
template <>
struct StateName<UploadRegistry> {
  static constexpr std::string_view value = "UploadRegistry";
};
template <>
struct StateName<MidiState> {
  static constexpr std::string_view value = "MidiState";
};
template <>
struct StateName<KeepAwakeState> {
  static constexpr std::string_view value = "KeepAwakeState";
};

namespace {

using engine::AudioEngine;

// Grouped by name length, as selection reads them.
constexpr std::array<CommandEntry, kCommandCount> kCommands = {
    // 11
    sync_command<AudioEngine, &native_play>("native_play", {"offsetSec", "fadeInSec", "preRollSec"}),
    sync_command<AudioEngine, &native_stop>("native_stop", {}),
    sync_command<AudioEngine, &native_seek>("native_seek", {"seconds"}),
    // 12
    sync_command<AudioEngine, &native_pause>("native_pause", {}),
    // 13
    async_command<NoState, &desktop_login>("desktop_login", "auth task failed: ",
                                           {"webOrigin", "provider", "mode", "challenge", "state"}),
    async_command<AudioEngine, &native_warmup>("native_warmup", "warmup task failed: ", {}),
    // 15
    sync_command<AudioEngine, &native_set_fade>("native_set_fade", {"faded", "durationSec"}),
    // 16
    async_command<AudioEngine, &native_load_song>("native_load_song", "load task failed: ",
                                                  {"songId", "generation", "stems"}),
    async_command<AudioEngine, &native_cache_has>("native_cache_has", "cache task failed: ",
                                                  {"stableKeys"}),
    sync_command<AudioEngine, &native_set_click>("native_set_click", {"click"}),
    // 17
    sync_command<MidiState, &desktop_midi_stop>("desktop_midi_stop", {}),
    sync_command<AudioEngine, &native_evict_song>("native_evict_song", {"songId"}),
    async_command<AudioEngine, &native_get_mipmap>("native_get_mipmap", "mipmap task failed: ",
                                                   {"songId"}),
    // 18
    sync_command<MidiState, &desktop_midi_start>("desktop_midi_start", {"onEvent"}),
    sync_command<AudioEngine, &native_cancel_load>("native_cancel_load", {"songId", "generation"}),
    sync_command<AudioEngine, &native_dispose_all>("native_dispose_all", {}),
    async_command<AudioEngine, &native_cache_stats>("native_cache_stats", "cache task failed: ", {}),
    async_command<AudioEngine, &native_cache_clear>("native_cache_clear", "cache task failed: ", {}),
    async_command<AudioEngine, &native_cache_evict>("native_cache_evict", "cache task failed: ",
                                                    {"stableKeys"}),
    sync_command<AudioEngine, &native_cancel_cues>("native_cancel_cues", {}),
    sync_command<AudioEngine, &native_stop_meters>("native_stop_meters", {}),
    // 19
    async_command<AudioEngine, &native_swap_variant>("native_swap_variant", "variant task failed: ",
                                                     {"stems"}),
    sync_command<AudioEngine, &native_set_stem_pan>("native_set_stem_pan", {"stemId", "pan"}),
    sync_command<AudioEngine, &native_schedule_cue>("native_schedule_cue", {"clipId", "atSec"}),
    sync_command<AudioEngine, &native_start_meters>("native_start_meters", {"onMeters"}),
    // 20
    sync_command<UploadRegistry, &desktop_upload_begin>("desktop_upload_begin",
                                                        {"url", "contentType", "size"}),
    sync_command<UploadRegistry, &desktop_upload_chunk>("desktop_upload_chunk",
                                                        {"x-upload-id", kRawBodyKey}),
    sync_command<UploadRegistry, &desktop_upload_abort>("desktop_upload_abort", {"id"}),
    async_command<AudioEngine, &native_prefetch_song>("native_prefetch_song",
                                                      "prefetch task failed: ",
                                                      {"songId", "generation", "stems"}),
    sync_command<AudioEngine, &native_schedule_jump>("native_schedule_jump", {"atSec", "toSec"}),
    sync_command<AudioEngine, &native_crossfade_out>("native_crossfade_out", {"durationSec", "fade"}),
    sync_command<AudioEngine, &native_set_stem_mute>("native_set_stem_mute", {"stemId", "muted"}),
    sync_command<AudioEngine, &native_set_stem_solo>("native_set_stem_solo", {"stemId", "soloed"}),
    sync_command<AudioEngine, &native_load_cue_clip>("native_load_cue_clip",
                                                     {"x-clip-id", "x-sample-rate", kRawBodyKey}),
    sync_command<AudioEngine, &native_output_meters>("native_output_meters", {}),
    // 21
    async_command<UploadRegistry, &desktop_upload_finish>("desktop_upload_finish", "", {"id"}),
    // 22
    sync_command<KeepAwakeState, &desktop_set_keep_awake>("desktop_set_keep_awake", {"enabled"}),
    sync_command<NoState, &native_audio_supported>("native_audio_supported", {}),
    sync_command<AudioEngine, &native_push_stem_bytes>("native_push_stem_bytes",
                                                       {"x-stable-key", kRawBodyKey}),
    sync_command<AudioEngine, &native_set_stem_volume>("native_set_stem_volume", {"stemId", "db"}),
    sync_command<AudioEngine, &native_set_cue_channel>("native_set_cue_channel", {"mix"}),
    // 23
    sync_command<UploadRegistry, &desktop_upload_progress>("desktop_upload_progress", {"id"}),
    sync_command<AudioEngine, &native_set_stem_outputs>("native_set_stem_outputs",
                                                        {"stemId", "left", "right"}),
    // 24
    sync_command<AudioEngine, &native_set_master_volume>("native_set_master_volume", {"db"}),
    // 26
    async_command<AudioEngine, &native_list_output_devices>("native_list_output_devices",
                                                            "enumeration task failed: ", {}),
    // 27
    async_command<AudioEngine, &native_select_output_device>("native_select_output_device",
                                                             "device task failed: ", {"deviceId"}),
    sync_command<AudioEngine, &native_prepare_for_new_song>("native_prepare_for_new_song", {"songId"}),
};

// The longest name is 27 bytes; kByLength[n] is the range of names of n bytes.
constexpr std::size_t kMaxNameBytes = 27;

// A half-open range [begin, end) of kCommands indices. An empty range (begin == end) means no
// command has that length, as for lengths 0 to 10, 14 and 25.
struct NameRange {
  std::size_t begin = 0;
  std::size_t end = 0;
};

// Runs only during compilation, and a throw inside a consteval evaluation is a build error, so
// each throw text below surfaces as a compile failure rather than a runtime exception. Example:
// the three 11-byte names at indices 0 to 2 give ranges[11] = {0, 3}, and native_pause then gives
// ranges[12] = {3, 4}.
consteval std::array<NameRange, kMaxNameBytes + 1> ranges_by_length() {
  std::array<NameRange, kMaxNameBytes + 1> ranges{};
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    const std::size_t length = kCommands[i].name.size();
    if (length > kMaxNameBytes) throw "a command name is longer than kMaxNameBytes";
    if (i > 0 && length < kCommands[i - 1].name.size()) throw "the table is not ordered by name length";
    // An untouched entry still has begin == end == 0, so this test finds the first name of a new
    // length; later names of the same length only move end.
    if (ranges[length].begin == ranges[length].end) ranges[length] = NameRange{i, i};
    ranges[length].end = i + 1;
  }
  // A duplicate would make its second row unreachable, since find_command returns the first match.
  // The pairwise check over 47 names makes 1081 comparisons, all at compile time.
  for (std::size_t i = 0; i < kCommands.size(); ++i) {
    for (std::size_t j = i + 1; j < kCommands.size(); ++j) {
      if (kCommands[i].name == kCommands[j].name) throw "a command name appears twice";
    }
  }
  return ranges;
}

// Computed once by the compiler; lengths that no command has keep the empty range {0, 0}.
constexpr std::array<NameRange, kMaxNameBytes + 1> kByLength = ranges_by_length();

}  // namespace

// The span views the static array, so it stays valid for the whole run of the program.
std::span<const CommandEntry> command_table() noexcept { return kCommands; }

// Works in two steps: the name's length indexes kByLength, then only that range's names are
// compared byte for byte. Example: "native_seek" has 11 bytes, so range {0, 3} is searched and it
// matches at index 2 after two misses; a 14-byte name meets an empty range and returns null with
// no comparison.
const CommandEntry* find_command(std::string_view name) noexcept {
  // Checked first because kByLength has only kMaxNameBytes + 1 entries, so a longer name would
  // index past its end.
  if (name.size() > kMaxNameBytes) return nullptr;
  const NameRange range = kByLength[name.size()];
  for (std::size_t i = range.begin; i < range.end; ++i) {
    if (kCommands[i].name == name) return &kCommands[i];
  }
  return nullptr;
}

// The request is untouched on the false path. The frame receives its own row, so it can read that
// row's name, keys and other fields along with the request and services.
bool invoke_handler(shell::InvokeRequest& request, const CommandServices& services) {
  const CommandEntry* entry = find_command(request.command);
  if (entry == nullptr) return false;
  entry->frame(*entry, request, services);
  return true;
}

// The services are moved into the closure once, and every later call passes that same copy by
// const reference, so all requests share one sign-in routine.
shell::CommandHandler make_invoke_handler(CommandServices services) {
  return [services = std::move(services)](shell::InvokeRequest& request) {
    return invoke_handler(request, services);
  };
}

}  // namespace mirelon::commands
