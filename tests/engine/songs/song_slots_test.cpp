// Song slots on their own: matching a request against a kept slot, the
// levels a reuse applies, building a slot from outcomes, the voice table,
// the voice of a channel id and the slot list's store rules.

#include "engine/songs/song_slots.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/units.h"
#include "core/cache/stem_source.h"
#include "core/mixer/click_track.h"

namespace mirelon::engine {
namespace {

// Stereo in-memory audio of `frames` frames at `rate`, every sample 0.25; the vector holds two
// floats per frame, so the default 480 frames are 960 samples.
core::Ref<core::PcmSource> pcm(std::uint64_t frames, std::uint32_t rate = 48000) {
  return core::PcmSource::in_memory(std::vector<float>(2 * frames, 0.25f), rate);
}

// A kept stem whose cache key is its URL up to the first '?', so "u/a.m4a?sig=1" keys as
// "u/a.m4a"; with no '?', find gives npos and substr keeps the whole URL. current_url starts out
// equal to url.
StemRecord stem(std::string id, std::string url, std::uint64_t frames = 480) {
  return StemRecord{.stem_id = id, .url = url, .cache_key = std::string(url.substr(0, url.find('?'))),
                    .current_url = url, .pcm = pcm(frames)};
}

// A slot at 48000 Hz with only the id and stems set; cue, click and extras keep their defaults
// unless a test assigns them.
SongSlot slot_of(std::string song_id, std::vector<StemRecord> stems) {
  return SongSlot{.song_id = std::move(song_id), .stems = std::move(stems), .sample_rate = 48000};
}

// A requested stem; the fields after `url` as the front end leaves them out.
StemLoadConfig wanted(std::string id, std::string url, double volume_db = 0.0, double pan = 0.0,
                      bool muted = false, std::optional<OutputPair> outputs = std::nullopt) {
  StemLoadConfig config;
  config.stem_id = std::move(id);
  config.url = std::move(url);
  config.volume_db = volume_db;
  config.pan = pan;
  config.muted = muted;
  config.outputs = outputs;
  return config;
}

using Channels = std::pair<std::uint16_t, std::uint16_t>;
// Builds a (left, right) output pair so a spec's two channels compare in one check.
Channels channels(std::uint16_t left, std::uint16_t right) { return {left, right}; }

// One pairing case: `pairing` lists, for each request in order, the index of the slot stem it
// takes, or is nullopt when the request must not match the slot.
struct MatchCase {
  std::string name;
  std::vector<StemRecord> slot;
  std::vector<StemLoadConfig> request;
  std::optional<std::vector<std::size_t>> pairing;
};

TEST(SongSlotsTest, RequestsPairWithTheSlotsStemsOneForOne) {
  // Together the cases show that pairing goes by stem id plus the URL's key, ignores the query,
  // needs equal counts on both sides, spends each slot stem at most once, takes duplicates by key
  // and then first-free, and never pairs the reserved "__click__" id.
  const MatchCase cases[] = {
      {"same order", {stem("a", "u/a.m4a"), stem("b", "u/b.m4a")},
       {wanted("a", "u/a.m4a"), wanted("b", "u/b.m4a")}, std::vector<std::size_t>{0, 1}},
      {"any order: voices follow the slot", {stem("a", "u/a.m4a"), stem("b", "u/b.m4a")},
       {wanted("b", "u/b.m4a"), wanted("a", "u/a.m4a")}, std::vector<std::size_t>{1, 0}},
      {"only the query differs", {stem("a", "u/a.m4a?sig=1")}, {wanted("a", "u/a.m4a?sig=2")},
       std::vector<std::size_t>{0}},
      {"another key", {stem("a", "u/a.m4a")}, {wanted("a", "u/other.m4a")}, std::nullopt},
      {"another stem id", {stem("a", "u/a.m4a")}, {wanted("x", "u/a.m4a")}, std::nullopt},
      {"fewer stems", {stem("a", "u/a.m4a"), stem("b", "u/b.m4a")}, {wanted("a", "u/a.m4a")}, std::nullopt},
      {"both empty", {}, {}, std::vector<std::size_t>{}},
      // One slot stem serves one requested stem only.
      {"a stem asked twice", {stem("a", "u/a.m4a"), stem("a", "u/b.m4a")},
       {wanted("a", "u/a.m4a"), wanted("a", "u/a.m4a")}, std::nullopt},
      {"duplicate ids pair by key", {stem("a", "u/1.m4a"), stem("a", "u/2.m4a")},
       {wanted("a", "u/2.m4a"), wanted("a", "u/1.m4a")}, std::vector<std::size_t>{1, 0}},
      {"duplicate ids with one key", {stem("a", "u/1.m4a"), stem("a", "u/1.m4a")},
       {wanted("a", "u/1.m4a"), wanted("a", "u/1.m4a")}, std::vector<std::size_t>{0, 1}},
      {"the click id names no stem", {stem("__click__", "u/c.m4a")}, {wanted("__click__", "u/c.m4a")},
       std::nullopt},
  };
  // matches_stems must agree with pair_stems in every case: true exactly when a pairing exists.
  for (const MatchCase& c : cases) {
    const SongSlot slot = slot_of("s", c.slot);
    EXPECT_EQ(pair_stems(slot, c.request), c.pairing) << c.name;
    EXPECT_EQ(matches_stems(slot, c.request), c.pairing.has_value()) << c.name;
  }
}

TEST(SongSlotsTest, ASwappedStemMatchesItsVariantsUrlOnly) {
  // Once a stem is swapped to a variant, matching goes by the key of current_url: the URL it was
  // loaded from no longer matches, and the variant's URL with a different query does.
  SongSlot slot = slot_of("s", {stem("a", "u/a.m4a?sig=1")});
  slot.stems[0].current_url = "u/a-live.m4a?sig=1";
  EXPECT_FALSE(matches_stems(slot, std::vector{wanted("a", "u/a.m4a?sig=1")}));
  EXPECT_TRUE(matches_stems(slot, std::vector{wanted("a", "u/a-live.m4a?sig=9")}));
}

TEST(SongSlotsTest, AReuseGivesEachRequestedLevelToItsPairedStem) {
  SongSlot slot = slot_of("s", {stem("a", "u/1.m4a"), stem("a", "u/2.m4a"), stem("b", "u/b.m4a")});
  // Every stem and the cue start soloed, so the checks below show that a reuse sets each stem's
  // whole mix from its request while leaving the cue's mix alone.
  for (StemRecord& record : slot.stems) record.mix.soloed = true;
  slot.cue = CueState{.mix = {.soloed = true}};
  // The request is in a different order than the slot, and the two "a" requests pair by key: -6
  // goes to stem 0 (u/1), -12 with outputs (4, 5) to stem 1 (u/2), and b's levels to stem 2.
  const std::vector<StemLoadConfig> request = {
      wanted("b", "u/b.m4a", -3, 0.5, true), wanted("a", "u/2.m4a", -12, 0, false, OutputPair{4, 5}),
      wanted("a", "u/1.m4a", -6)};
  const auto pairing = pair_stems(slot, request);
  ASSERT_TRUE(pairing);
  apply_requested_levels(slot, request, *pairing);

  EXPECT_EQ(slot.stems[0].mix, (ChannelMix{.volume_db = -6}));
  EXPECT_EQ(slot.stems[1].mix, (ChannelMix{.volume_db = -12, .outputs = {4, 5}}));
  EXPECT_EQ(slot.stems[2].mix, (ChannelMix{.volume_db = -3, .pan = 0.5, .muted = true}));
  EXPECT_TRUE(slot.cue->mix.soloed) << "the cue channel keeps its solo";
}

// An outcome for request `index`, with three placeholder compressed bytes and `frames` frames of
// audio at 44100 Hz.
core::StemOutcome outcome(std::uint64_t index, std::uint64_t frames) {
  return core::StemOutcome{core::StemSource::from_bytes({1, 2, 3}), pcm(frames, 44100), index};
}

TEST(SongSlotsTest, BuildingPlacesOutcomesByIndexAndNumbersTheSlot) {
  const std::vector<StemLoadConfig> request = {
      wanted("a", "https://cdn/a.m4a?sig=1", -6, -0.25, true),
      wanted("b", "https://cdn/b.m4a", 0, 0, false, OutputPair{2, 3})};
  // Out of order, and a later outcome for index 1 replaces the first.
  const std::vector<core::StemOutcome> outcomes = {outcome(1, 100), outcome(0, 44100), outcome(1, 88200)};
  // The outcomes are placed by their index, not their order, and the later outcome for index 1
  // wins: stem 0 takes outcomes[1] (44100 frames) and stem 1 takes outcomes[2] (88200 frames).
  auto built = build_song_slot("song", request, outcomes, 44100);
  ASSERT_TRUE(built) << built.error().text;
  const SongSlot& slot = *built;
  EXPECT_EQ(slot.song_id, "song");
  EXPECT_EQ(slot.sample_rate, 44100u);
  // 2.0 seconds comes from stem 1's 88200 frames at 44100 Hz; stem 0 alone would give 1.0.
  EXPECT_EQ(slot.duration_sec, 2.0);
  EXPECT_TRUE(slot.extras.empty());
  EXPECT_FALSE(slot.click);
  EXPECT_FALSE(slot.cue);
  ASSERT_EQ(slot.stems.size(), 2u);
  const StemRecord& a = slot.stems[0];
  EXPECT_EQ(a.url, "https://cdn/a.m4a?sig=1");
  EXPECT_EQ(a.current_url, a.url);
  // The stored key drops the query; url and current_url keep it.
  EXPECT_EQ(a.cache_key, "https://cdn/a.m4a");
  EXPECT_EQ(a.pcm, outcomes[1].pcm);
  EXPECT_EQ(a.source, outcomes[1].source);
  // A request that names no outputs gets the pair (0, 1).
  EXPECT_EQ(a.mix, (ChannelMix{.volume_db = -6, .pan = -0.25, .muted = true, .outputs = {0, 1}}));
  EXPECT_EQ(slot.stems[1].pcm, outcomes[2].pcm);
  EXPECT_EQ(slot.stems[1].mix, (ChannelMix{.outputs = {2, 3}}));

  auto again = build_song_slot("song", request, outcomes, 44100);
  ASSERT_TRUE(again);
  // Two builds from the same input get different non-zero serials, so a serial tells slots apart
  // even when their contents are identical.
  EXPECT_NE(slot.serial, 0u);
  EXPECT_NE(again->serial, slot.serial);

  const std::vector<core::StemOutcome> one = {outcome(0, 10)};
  // With only index 0 answered, request 1 has no audio, and the build reports an error instead of
  // a slot with a gap.
  auto missing = build_song_slot("song", request, one, 44100);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "internal: missing stem outcome");
}

TEST(SongSlotsTest, TheVoiceTableListsStemsThenTheExtrasInTheirOrder) {
  SongSlot slot = slot_of("s", {stem("a", "u/a.m4a"), stem("b", "u/b.m4a")});
  // The table clamps the pan.
  slot.stems[1].mix = ChannelMix{.volume_db = -6, .pan = -2, .muted = true, .soloed = true, .outputs = {2, 3}};
  slot.extras = {ExtraChannel::Cues, ExtraChannel::Click};

  // Neither channel configured: muted voices at unity gain on (0, 1).
  std::vector<core::TrackSpec> specs = track_list(slot);
  // Two stems plus two extras give four voices: the stems first, then the extras in the order of
  // slot.extras (Cues before Click here).
  ASSERT_EQ(specs.size(), 4u);
  EXPECT_EQ(specs[0].source, slot.stems[0].pcm);
  EXPECT_EQ(specs[0].kind, core::TrackKind::Stem);
  EXPECT_EQ(specs[0].gain, 1.0f);
  EXPECT_FALSE(specs[0].muted);
  // Gain is the linear form of volume_db: 0 dB gives exactly 1.0, and -6 dB gives whatever
  // db_to_gain answers.
  EXPECT_EQ(specs[1].gain, core::db_to_gain(-6));
  EXPECT_EQ(specs[1].pan, -2.0f);
  EXPECT_TRUE(specs[1].muted);
  EXPECT_TRUE(specs[1].soloed);
  EXPECT_EQ(Channels(specs[1].left, specs[1].right), channels(2, 3));
  for (std::size_t voice : {2u, 3u}) {
    EXPECT_EQ(specs[voice].kind, voice == 2 ? core::TrackKind::Cue : core::TrackKind::Click);
    EXPECT_TRUE(specs[voice].muted);
    EXPECT_FALSE(specs[voice].soloed);
    EXPECT_EQ(specs[voice].gain, 1.0f);
    EXPECT_EQ(specs[voice].pan, 0.0f);
    EXPECT_EQ(Channels(specs[voice].left, specs[voice].right), channels(0, 1));
    EXPECT_FALSE(specs[voice].source);
    EXPECT_FALSE(specs[voice].click);
  }

  // Once the cue is configured, its voice takes the cue's mix; at -100 dB the gain comes out as
  // exactly 0.0.
  slot.cue = CueState{.mix = {.volume_db = -100, .pan = 0.5, .muted = false, .soloed = true, .outputs = {4, 5}}};
  specs = track_list(slot);
  EXPECT_EQ(specs[2].gain, 0.0f);
  EXPECT_EQ(specs[2].pan, 0.5f);
  EXPECT_EQ(Channels(specs[2].left, specs[2].right), channels(4, 5));
  EXPECT_FALSE(specs[2].muted);
  EXPECT_TRUE(specs[2].soloed);
}

TEST(SongSlotsTest, AClickSetAtAnotherRateIsBuiltAtTheSlotsRateForEachTable) {
  const std::vector<double> times = {0.5, 1.0};
  const std::vector<std::uint8_t> levels = {0, 1};
  const std::vector<core::ClickVoice> voices = {{1000, 0.5, 0.01}, {1500, 0.5, 0.01}};
  // The kept click track is built at 44100 Hz while the slot runs at 48000, so each table builds a
  // new track at the slot's rate: beats at 0.5 s and 1.0 s land on frames 24000 and 48000.
  auto track = core::ClickTrack::build(times, levels, voices, 44100);
  ASSERT_TRUE(track);
  SongSlot slot = slot_of("s", {stem("a", "u/a.m4a")});
  slot.extras = {ExtraChannel::Click};
  slot.click = ClickState{.times = times,
                          .levels = levels,
                          .voices = voices,
                          .mix = {.volume_db = -6, .soloed = true, .outputs = {6, 7}},
                          .track = *track,
                          .track_rate = 44100};

  const auto first = track_list(slot);
  const auto second = track_list(slot);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_TRUE(first[1].click);
  EXPECT_EQ(first[1].kind, core::TrackKind::Click);
  EXPECT_NE(first[1].click, *track);
  EXPECT_EQ(first[1].click->beats(), (std::vector<std::int64_t>{24000, 48000}));
  EXPECT_NE(second[1].click, first[1].click);  // built again, not kept
  // Building for a table leaves the kept track and its rate as they were.
  EXPECT_EQ(slot.click->track, *track);
  EXPECT_EQ(slot.click->track_rate, 44100u);
  EXPECT_EQ(first[1].gain, core::db_to_gain(-6));
  EXPECT_TRUE(first[1].soloed);
  EXPECT_EQ(Channels(first[1].left, first[1].right), channels(6, 7));

  // At its own rate the kept track serves.
  slot.sample_rate = 44100;
  EXPECT_EQ(track_list(slot)[1].click, *track);
}

TEST(SongSlotsTest, ThirtyTwoStemsAndAClickGiveThirtyThreeVoices) {
  std::vector<StemRecord> stems;
  for (int i = 0; i < 32; ++i) stems.push_back(stem("s" + std::to_string(i), "u/" + std::to_string(i) + ".m4a"));
  SongSlot slot = slot_of("s", stems);
  slot.extras = {ExtraChannel::Click};
  EXPECT_EQ(track_list(slot).size(), 33u);
  // The click voice comes right after the 32 stems, at index 32, and the table holds all 33
  // voices.
  EXPECT_EQ(voice_index(slot, "__click__"), 32u);
}

TEST(SongSlotsTest, ChannelIdsNameVoices) {
  // The slot has a stem literally named "__cues__" (voice 1) and two stems named "a".
  SongSlot slot = slot_of("s", {stem("a", "u/a.m4a"), stem("__cues__", "u/c.m4a"), stem("a", "u/a2.m4a")});
  // With two stems named "a", the first one, voice 0, answers.
  EXPECT_EQ(voice_index(slot, "a"), 0u);
  EXPECT_EQ(voice_index(slot, "nope"), std::nullopt);
  // Reserved ids first: a stem that carries one is never addressed by it.
  EXPECT_EQ(voice_index(slot, "__cues__"), std::nullopt);
  EXPECT_EQ(voice_index(slot, "__click__"), std::nullopt);
  slot.extras = {ExtraChannel::Click, ExtraChannel::Cues};
  // With extras Click then Cues after three stems, the click is voice 3 and the cues voice 4;
  // extra_channel_ids names them in that same order.
  EXPECT_EQ(voice_index(slot, "__click__"), 3u);
  EXPECT_EQ(voice_index(slot, "__cues__"), 4u);
  EXPECT_EQ(extra_channel_ids(slot.extras), (std::vector<std::string>{"__click__", "__cues__"}));
}

// Song ids in list order, so a whole list is compared in one check.
std::vector<std::string> ids(const EngineState& state) {
  std::vector<std::string> out;
  for (const SongSlot& slot : state.slots) out.push_back(slot.song_id);
  return out;
}

std::vector<std::string> ids(const std::vector<SongSlot>& slots) {
  std::vector<std::string> out;
  for (const SongSlot& slot : slots) out.push_back(slot.song_id);
  return out;
}

// Each store answers the slots that went, for the caller to let go after
// the engine lock.
TEST(SongSlotsTest, StoresKeepTwoSlotsAndSpareTheActiveSong) {
  EngineState state;
  // Two slots are kept. B is active, so storing C evicts A, the other slot, and C is appended at
  // the end.
  state.slots = {slot_of("A", {}), slot_of("B", {})};
  state.active_song = "B";
  EXPECT_EQ(ids(store_loaded_slot(state, slot_of("C", {}))), (std::vector<std::string>{"A"}));
  EXPECT_EQ(ids(state), (std::vector<std::string>{"B", "C"}));
  // A load of a kept song replaces its slot.
  EXPECT_EQ(ids(store_loaded_slot(state, slot_of("B", {stem("x", "u/x.m4a")}))), (std::vector<std::string>{"B"}));
  // Storing B again drops the old B, answers it as released, and puts the new B, which holds one
  // stem, at the end.
  EXPECT_EQ(ids(state), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(state.slots[1].stems.size(), 1u);

  state.slots = {slot_of("B", {}), slot_of("C", {})};
  state.active_song = "C";
  // A prefetch evicts B, the slot that is not active (C), and D goes to the end.
  PrefetchedStore stored = store_prefetched_slot(state, slot_of("D", {}));
  EXPECT_TRUE(stored.stored);
  EXPECT_EQ(ids(stored.released), (std::vector<std::string>{"B"}));
  EXPECT_EQ(ids(state), (std::vector<std::string>{"C", "D"}));
  // The active song is never replaced by a prefetch, nor a song being loaded:
  // the refused slot is answered like an evicted one.
  stored = store_prefetched_slot(state, slot_of("C", {stem("x", "u/x.m4a")}));
  EXPECT_FALSE(stored.stored);
  ASSERT_EQ(ids(stored.released), (std::vector<std::string>{"C"}));
  EXPECT_EQ(stored.released[0].stems.size(), 1u);
  EXPECT_EQ(ids(state), (std::vector<std::string>{"C", "D"}));
  EXPECT_TRUE(state.slots[0].stems.empty());
  // A song with a load in flight also refuses a prefetch of the same id; the list is left
  // unchanged.
  state.loads["E"] = LoadInFlight{};
  stored = store_prefetched_slot(state, slot_of("E", {}));
  EXPECT_FALSE(stored.stored);
  EXPECT_EQ(ids(stored.released), (std::vector<std::string>{"E"}));
  EXPECT_EQ(ids(state), (std::vector<std::string>{"C", "D"}));
}

TEST(SongSlotsTest, TheListIsKeptInOrderByTouchRemoveAndKeep) {
  // A appears twice, so the checks below show how touch, find, remove and keep treat duplicate
  // ids.
  std::vector<SongSlot> slots = {slot_of("A", {}), slot_of("B", {}), slot_of("A", {}), slot_of("C", {})};
  // Touching moves B to the end (A, A, C, B); touching an unknown id changes nothing.
  touch_song_slot(slots, "B");
  touch_song_slot(slots, "nope");
  EXPECT_EQ(slots.back().song_id, "B");
  // find answers the first A, at index 0, or null for an unknown id.
  EXPECT_EQ(find_song_slot(slots, "A"), &slots[0]);
  EXPECT_EQ(find_song_slot(slots, "nope"), nullptr);
  std::vector<SongSlot> kept = slots;
  // remove takes out both A slots and answers them; keep answers everything but A and leaves only
  // the A slots in its list.
  EXPECT_EQ(ids(remove_song_slots(slots, "A")), (std::vector<std::string>{"A", "A"}));
  EXPECT_EQ(ids(slots), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(ids(keep_song_slots(kept, "A")), (std::vector<std::string>{"C", "B"}));
  EXPECT_EQ(ids(kept), (std::vector<std::string>{"A", "A"}));
}

}  // namespace
}  // namespace mirelon::engine
