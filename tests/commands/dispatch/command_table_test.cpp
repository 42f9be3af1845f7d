// The declared table against the command list the front end is built for:
// every name with its mode, registered state, arguments in reading order
// and, for the asynchronous ones, the prefix of a failed join.
#include "commands/dispatch/command_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace mirelon::commands {
namespace {

using K = ArgKind;
// S and A are short for the two modes so that each row of the table below fits on one line.
constexpr CommandMode S = CommandMode::Sync;
constexpr CommandMode A = CommandMode::Async;

// One row of the expected list. It holds the command's name and its mode, and the state it needs,
// which is empty for none. It holds its arguments as key and kind pairs in the order they are
// read. It holds the text put before a failed join's description, which is empty for every
// synchronous row and also for desktop_upload_finish.
struct Expected {
  std::string name;
  CommandMode mode;
  std::string state;
  std::vector<std::pair<std::string, ArgKind>> args;
  std::string prefix;
};

// The vector is built on the first call and kept for the process. Its rows hold 34 synchronous and
// 13 asynchronous commands, 47 in all, and only native_audio_supported and desktop_login name no
// state. Header kinds, Channel and RawBody appear only in synchronous rows, and each RawBody is
// the last argument of its row.
const std::vector<Expected>& expected_commands() {
  static const std::vector<Expected> commands = {
      {"native_play", S, "AudioEngine", {{"offsetSec", K::Number}, {"fadeInSec", K::Number}, {"preRollSec", K::OptionalNumber}}, ""},
      {"native_pause", S, "AudioEngine", {}, ""},
      {"native_stop", S, "AudioEngine", {}, ""},
      {"native_seek", S, "AudioEngine", {{"seconds", K::Number}}, ""},
      {"native_schedule_jump", S, "AudioEngine", {{"atSec", K::Number}, {"toSec", K::Number}}, ""},
      {"native_set_master_volume", S, "AudioEngine", {{"db", K::Number}}, ""},
      {"native_set_fade", S, "AudioEngine", {{"faded", K::Boolean}, {"durationSec", K::Number}}, ""},
      {"native_crossfade_out", S, "AudioEngine", {{"durationSec", K::Number}, {"fade", K::Boolean}}, ""},
      {"native_set_stem_volume", S, "AudioEngine", {{"stemId", K::Text}, {"db", K::Number}}, ""},
      {"native_set_stem_pan", S, "AudioEngine", {{"stemId", K::Text}, {"pan", K::Number}}, ""},
      {"native_set_stem_mute", S, "AudioEngine", {{"stemId", K::Text}, {"muted", K::Boolean}}, ""},
      {"native_set_stem_solo", S, "AudioEngine", {{"stemId", K::Text}, {"soloed", K::Boolean}}, ""},
      {"native_set_stem_outputs", S, "AudioEngine", {{"stemId", K::Text}, {"left", K::U16}, {"right", K::U16}}, ""},
      {"native_set_click", S, "AudioEngine", {{"click", K::OptionalClickConfig}}, ""},
      {"native_set_cue_channel", S, "AudioEngine", {{"mix", K::OptionalCueChannelConfig}}, ""},
      {"native_load_cue_clip", S, "AudioEngine", {{"x-clip-id", K::PercentDecodedHeader}, {"x-sample-rate", K::PercentDecodedU32Header}, {"body", K::RawBody}}, ""},
      {"native_schedule_cue", S, "AudioEngine", {{"clipId", K::Text}, {"atSec", K::Number}}, ""},
      {"native_cancel_cues", S, "AudioEngine", {}, ""},
      {"native_cancel_load", S, "AudioEngine", {{"songId", K::Text}, {"generation", K::U64}}, ""},
      {"native_prepare_for_new_song", S, "AudioEngine", {{"songId", K::Text}}, ""},
      {"native_evict_song", S, "AudioEngine", {{"songId", K::Text}}, ""},
      {"native_dispose_all", S, "AudioEngine", {}, ""},
      {"native_push_stem_bytes", S, "AudioEngine", {{"x-stable-key", K::PercentDecodedHeader}, {"body", K::RawBody}}, ""},
      {"native_start_meters", S, "AudioEngine", {{"onMeters", K::Channel}}, ""},
      {"native_stop_meters", S, "AudioEngine", {}, ""},
      {"native_output_meters", S, "AudioEngine", {}, ""},
      {"native_audio_supported", S, "", {}, ""},
      {"desktop_upload_begin", S, "UploadRegistry", {{"url", K::Text}, {"contentType", K::Text}, {"size", K::U64}}, ""},
      {"desktop_upload_chunk", S, "UploadRegistry", {{"x-upload-id", K::U64Header}, {"body", K::RawBody}}, ""},
      {"desktop_upload_progress", S, "UploadRegistry", {{"id", K::U64}}, ""},
      {"desktop_upload_abort", S, "UploadRegistry", {{"id", K::U64}}, ""},
      {"desktop_midi_start", S, "MidiState", {{"onEvent", K::Channel}}, ""},
      {"desktop_midi_stop", S, "MidiState", {}, ""},
      {"desktop_set_keep_awake", S, "KeepAwakeState", {{"enabled", K::Boolean}}, ""},
      {"desktop_login", A, "", {{"webOrigin", K::Text}, {"provider", K::OptionalText}, {"mode", K::OptionalText}, {"challenge", K::Text}, {"state", K::Text}}, "auth task failed: "},
      {"desktop_upload_finish", A, "UploadRegistry", {{"id", K::U64}}, ""},
      {"native_warmup", A, "AudioEngine", {}, "warmup task failed: "},
      {"native_list_output_devices", A, "AudioEngine", {}, "enumeration task failed: "},
      {"native_select_output_device", A, "AudioEngine", {{"deviceId", K::OptionalText}}, "device task failed: "},
      {"native_load_song", A, "AudioEngine", {{"songId", K::Text}, {"generation", K::U64}, {"stems", K::StemLoadConfigList}}, "load task failed: "},
      {"native_prefetch_song", A, "AudioEngine", {{"songId", K::Text}, {"generation", K::U64}, {"stems", K::StemLoadConfigList}}, "prefetch task failed: "},
      {"native_swap_variant", A, "AudioEngine", {{"stems", K::VariantStemList}}, "variant task failed: "},
      {"native_get_mipmap", A, "AudioEngine", {{"songId", K::Text}}, "mipmap task failed: "},
      {"native_cache_stats", A, "AudioEngine", {}, "cache task failed: "},
      {"native_cache_clear", A, "AudioEngine", {}, "cache task failed: "},
      {"native_cache_evict", A, "AudioEngine", {{"stableKeys", K::TextList}}, "cache task failed: "},
      {"native_cache_has", A, "AudioEngine", {{"stableKeys", K::TextList}}, "cache task failed: "},
  };
  return commands;
}

TEST(CommandTable, DeclaresEveryCommandAsTheFrontEndCallsIt) {
  // Both sizes must equal kCommandCount before the loop runs, so an extra table entry, which the
  // loop would never visit, still fails the test.
  ASSERT_EQ(expected_commands().size(), kCommandCount);
  ASSERT_EQ(command_table().size(), kCommandCount);
  for (const Expected& expected : expected_commands()) {
    SCOPED_TRACE(expected.name);
    // Entries are found by name through find_command, not by position, so the table's order does
    // not matter, only its contents.
    const CommandEntry* entry = find_command(expected.name);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->name, expected.name);
    EXPECT_EQ(entry->mode, expected.mode);
    EXPECT_EQ(entry->state, expected.state);
    EXPECT_EQ(entry->join_failure_prefix, expected.prefix);
    // Every entry must carry a frame, whatever its mode.
    EXPECT_NE(entry->frame, nullptr);
    // The argument count is asserted first so the indexed loop never reads past either list; the
    // index printed with a mismatch names the argument that differs.
    ASSERT_EQ(entry->arguments().size(), expected.args.size());
    for (std::size_t i = 0; i < expected.args.size(); ++i) {
      EXPECT_EQ(entry->arguments()[i].key, expected.args[i].first) << i;
      EXPECT_EQ(entry->arguments()[i].kind, expected.args[i].second) << i;
    }
  }
}

// A duplicate name would shrink the set below kCommandCount. With the first test fixing the total
// at 47, 34 synchronous entries leave 13 asynchronous ones.
TEST(CommandTable, ThirtyFourSynchronousAndThirteenAsynchronous) {
  std::size_t sync = 0;
  std::set<std::string_view> names;
  for (const CommandEntry& entry : command_table()) {
    sync += entry.mode == CommandMode::Sync ? 1 : 0;
    names.insert(entry.name);
  }
  EXPECT_EQ(sync, 34u);
  EXPECT_EQ(names.size(), kCommandCount);
}

// The shortest names, native_stop and native_seek, have 11 bytes, and the longest,
// native_select_output_device, has 27. No name has 14 or 25 bytes, so the lookup test below can
// use names of exactly those lengths that match nothing.
TEST(CommandTable, NamesAreElevenToTwentySevenBytesNeverFourteenOrTwentyFive) {
  for (const CommandEntry& entry : command_table()) {
    EXPECT_GE(entry.name.size(), 11u) << entry.name;
    EXPECT_LE(entry.name.size(), 27u) << entry.name;
    EXPECT_NE(entry.name.size(), 14u) << entry.name;
    EXPECT_NE(entry.name.size(), 25u) << entry.name;
  }
}

// Each string is close to a real name but differs by case, a blank, a trailing newline, a missing
// or extra character, or a length the table never uses. One carries an embedded NUL, built with an
// explicit length so the NUL is kept. All must give nullptr: only an exact, full-length match is
// found.
TEST(CommandTable, FindsOnlyExactNames) {
  const std::string unknown[] = {
      "", "native", "Native_play", "NATIVE_PLAY", "native_play ", " native_play", "native_pla",
      "native_plays", "native_playx", "native_cache_x" /* 14 bytes */,
      "native_set_master_volumes" /* 25 bytes */, "native_select_output_device_" /* 28 bytes */,
      std::string("native_play\0", 12), std::string(4096, 'n'), "desktop_login\n",
  };
  for (const std::string& name : unknown) {
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
  }
}

TEST(CommandTable, KeyedArgumentsHaveKeysAndRawCommandsEndWithTheBody) {
  for (const CommandEntry& entry : command_table()) {
    bool raw = false;
    for (const ArgInfo& arg : entry.arguments()) {
      // Every argument carries a non-empty key, and for header and raw-body arguments that key is
      // the header name or the body's own key.
      EXPECT_FALSE(arg.key.empty()) << entry.name;
      // raw records whether the previous argument was a RawBody. It is checked before it is set
      // again, so a RawBody passes only as the last argument of its command.
      EXPECT_FALSE(raw) << entry.name << ": nothing is read after the raw body";
      raw = arg.kind == ArgKind::RawBody;
      // Any argument whose kind is_keyed reports as not keyed is allowed only in a synchronous
      // command.
      if (!is_keyed(arg.kind)) {
        EXPECT_EQ(entry.mode, CommandMode::Sync) << entry.name;
      }
    }
  }
}

}  // namespace
}  // namespace mirelon::commands
