// The mix of one channel of a slot: which record a channel id names (a
// stem, the cue channel, the click channel, or nothing), what is stored in
// it and the command that applies it.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/controls/stem_mix.h"
#include "tests/engine/controls/control_fixtures.h"

namespace mirelon::engine {
namespace {

using test::command_text;

// Voices: drums 0, bass 1, a second "drums" 2, then the cue channel 3 and
// the click channel 4 (in the order they were first configured).
SongSlot mixed_slot() {
  // Three 4-frame stems whose ids are overwritten below, so stems 0 and 2 both carry "drums".
  SongSlot slot = test::song_slot("song", {test::stereo_source(4, 0.1f, 0.1f), test::stereo_source(4, 0.2f, 0.2f),
                                           test::stereo_source(4, 0.3f, 0.3f)});
  slot.stems[0].stem_id = "drums";
  slot.stems[1].stem_id = "bass";
  slot.stems[2].stem_id = "drums";
  // The order of extras sets the voice numbers after the three stems: cues is voice 3 and click is
  // voice 4.
  slot.extras = {ExtraChannel::Cues, ExtraChannel::Click};
  // Both extra channels get default records, so settings on "__cues__" and "__click__" have
  // somewhere to be stored.
  slot.cue = CueState{};
  slot.click = ClickState{};
  return slot;
}

// One case: the channel id, the setting, the expected command text (or nullopt when nothing may be
// posted), and a check on the slot afterwards that does nothing by default.
struct Row {
  std::string id;
  StemSetting setting;
  std::optional<std::string> posted;
  std::function<void(const SongSlot&)> stored = [](const SongSlot&) {};
};

// Each row gets a fresh slot from make_slot, so no row sees another row's change. The copy taken
// first lets a refused row show that no mix record moved.
void run_rows(const std::vector<Row>& rows, const std::function<SongSlot()>& make_slot) {
  for (const Row& row : rows) {
    // The setting's variant index tells apart rows that share an id in the failure output.
    SCOPED_TRACE(row.id + " " + std::to_string(row.setting.index()));
    SongSlot slot = make_slot();
    const SongSlot before = slot;
    const std::optional<core::MixerCommand> command = apply_stem_setting(slot, row.id, row.setting);
    // A command must be posted exactly when the row expects text; a refused id posts nothing.
    ASSERT_EQ(command.has_value(), row.posted.has_value());
    if (command) {
      EXPECT_EQ(command_text(*command), *row.posted);
      row.stored(slot);
    } else {
      // Nothing stored anywhere.
      EXPECT_EQ(slot.click.has_value(), before.click.has_value());
      // Click and cue mixes are compared only when the slot has those records.
      if (slot.click) {
        EXPECT_EQ(slot.click->mix, before.click->mix);
      }
      if (slot.cue) {
        EXPECT_EQ(slot.cue->mix, before.cue->mix);
      }
      // Every stem's mix must equal its earlier copy, including stems that share the addressed id.
      for (std::size_t i = 0; i < slot.stems.size(); ++i) EXPECT_EQ(slot.stems[i].mix, before.stems[i].mix);
    }
  }
}

// Gains follow 10^(dB/20): -6 dB gives 0.5011872 and +6 dB gives 1.9952623. -120 dB posts gain 0
// while the slot keeps -120. Pans outside -1..1 are clamped both in the command and in the stored
// value.
TEST(StemMix, EachSettingIsStoredAndPostedForItsVoice) {
  const std::vector<Row> rows = {
      {"bass", StemVolume{-6}, "SetStemGain{voice=1, gain=0.5011872}",
       [](const SongSlot& s) { EXPECT_EQ(s.stems[1].mix.volume_db, -6.0); }},
      {"bass", StemVolume{-120}, "SetStemGain{voice=1, gain=0}",
       [](const SongSlot& s) { EXPECT_EQ(s.stems[1].mix.volume_db, -120.0) << "stored as given"; }},
      {"bass", StemVolume{6}, "SetStemGain{voice=1, gain=1.9952623}",
       [](const SongSlot& s) { EXPECT_EQ(s.stems[1].mix.volume_db, 6.0); }},
      {"drums", StemPan{3}, "SetStemPan{voice=0, pan=1}",
       [](const SongSlot& s) {
         EXPECT_EQ(s.stems[0].mix.pan, 1.0);
         // Only the first stem with a matching id is changed; the duplicate at index 2 keeps its
         // default pan.
         EXPECT_EQ(s.stems[2].mix.pan, 0.0) << "only the first stem of an id";
       }},
      {"drums", StemPan{-0.25}, "SetStemPan{voice=0, pan=-0.25}",
       [](const SongSlot& s) { EXPECT_EQ(s.stems[0].mix.pan, -0.25); }},
      {"drums", StemPan{-7}, "SetStemPan{voice=0, pan=-1}", [](const SongSlot& s) { EXPECT_EQ(s.stems[0].mix.pan, -1.0); }},
      {"bass", StemMute{true}, "SetStemMute{voice=1, muted=true}",
       [](const SongSlot& s) { EXPECT_TRUE(s.stems[1].mix.muted); }},
      {"bass", StemSolo{true}, "SetStemSolo{voice=1, soloed=true}",
       [](const SongSlot& s) { EXPECT_TRUE(s.stems[1].mix.soloed); }},
      {"bass", StemOutputs{5, 5}, "SetStemOutputs{voice=1, left=5, right=5}",
       [](const SongSlot& s) {
         // Outputs are stored and posted as given, even beyond a stereo stream's channels.
         EXPECT_EQ(s.stems[1].mix.outputs.left, 5);
         EXPECT_EQ(s.stems[1].mix.outputs.right, 5);
       }},
      {"__cues__", StemVolume{-6}, "SetStemGain{voice=3, gain=0.5011872}",
       [](const SongSlot& s) { EXPECT_EQ(s.cue->mix.volume_db, -6.0); }},
      {"__cues__", StemSolo{true}, "SetStemSolo{voice=3, soloed=true}",
       [](const SongSlot& s) { EXPECT_TRUE(s.cue->mix.soloed); }},
      {"__cues__", StemOutputs{2, 3}, "SetStemOutputs{voice=3, left=2, right=3}",
       [](const SongSlot& s) {
         EXPECT_EQ(s.cue->mix.outputs.left, 2);
         EXPECT_EQ(s.cue->mix.outputs.right, 3);
       }},
      {"__click__", StemPan{0.5}, "SetStemPan{voice=4, pan=0.5}",
       [](const SongSlot& s) {
         EXPECT_EQ(s.click->mix.pan, 0.5);
       }},
      {"__click__", StemMute{true}, "SetStemMute{voice=4, muted=true}",
       [](const SongSlot& s) { EXPECT_TRUE(s.click->mix.muted); }},
      {"__click__", StemOutputs{4, 5}, "SetStemOutputs{voice=4, left=4, right=5}",
       [](const SongSlot& s) { EXPECT_EQ(s.click->mix.outputs, (engine::OutputPair{4, 5})); }},
      // Ids that name nothing: byte for byte, letter case included.
      {"Drums", StemVolume{-6}, std::nullopt},
      {"nobody", StemMute{true}, std::nullopt},
      {"", StemMute{true}, std::nullopt},
      {"__CLICK__", StemMute{true}, std::nullopt},
  };
  // The unmatched ids at the end of the table go through the nothing-stored branch of run_rows.
  run_rows(rows, mixed_slot);
}

// An extra channel that is listed without a record, or not listed at all, cannot be addressed. A
// stem in the same slot still resolves to voice 1 in both cases.
TEST(StemMix, AnExtraChannelNeverConfiguredOrRemovedIsLeftAlone) {
  const std::vector<Row> rows = {
      {"__click__", StemVolume{-6}, std::nullopt},
      {"__cues__", StemOutputs{1, 1}, std::nullopt},
      {"bass", StemVolume{-6}, "SetStemGain{voice=1, gain=0.5011872}"},
  };
  // Both channels listed (voices 3 and 4) but their settings gone.
  run_rows(rows, [] {
    SongSlot slot = mixed_slot();
    // extras still lists Cues and Click, so the voice numbering is unchanged but there is no
    // record to store into.
    slot.click.reset();
    slot.cue.reset();
    return slot;
  });
  // Never listed at all.
  run_rows(rows, [] {
    SongSlot slot = mixed_slot();
    // With extras empty, the reserved ids map to no voice at all.
    slot.extras.clear();
    slot.click.reset();
    slot.cue.reset();
    return slot;
  });
}

// Stems named like the reserved ids stay unreachable through them, because the reserved ids only
// ever resolve to extra channels, and this slot configures none.
TEST(StemMix, AStemCarryingAReservedIdIsNeverAddressedByIt) {
  const std::vector<Row> rows = {
      {"__click__", StemVolume{-6}, std::nullopt},
      {"__cues__", StemVolume{-6}, std::nullopt},
  };
  run_rows(rows, [] {
    // Two stems with default mixes, no extras and no cue or click records.
    SongSlot slot = test::song_slot("song", {test::stereo_source(4, 0.1f, 0.1f), test::stereo_source(4, 0.1f, 0.1f)});
    slot.stems[0].stem_id = "__click__";
    slot.stems[1].stem_id = "__cues__";
    return slot;
  });
}

}  // namespace
}  // namespace mirelon::engine
