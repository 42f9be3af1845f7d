// The cue clip table: the bound of 256 ids, replacement, the length a clip
// would have at the output rate (measured before anything is allocated),
// and the clip made once per output rate.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/mixer/cue_clip.h"
#include "engine/controls/cue_clip_table.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::engine {
namespace {

// Wraps the samples in a shared const vector so stored and displaced entries can share them;
// cached_clip and cached_rate keep their defaults, which the tests later expect to be null and 0.
CueClipEntry entry(std::vector<float> samples, std::uint32_t source_rate) {
  return {.samples = std::make_shared<const std::vector<float>>(std::move(samples)), .source_rate = source_rate};
}

// Fills 256 distinct ids, then checks three things: a 257th new id is refused and its samples are
// handed back in displaced, storing under an existing id still succeeds at the bound, and that
// replacement returns the old entry.
TEST(CueClipTable, HoldsAtMost256IdsAndAlwaysReplacesAStoredOne) {
  TextMap<CueClipEntry> clips;
  for (int i = 0; i < 256; ++i) {
    // A fresh id displaces nothing, so displaced.samples stays null.
    const auto outcome = store_cue_clip(clips, "clip " + std::to_string(i), entry({0.5f}, 48000));
    ASSERT_EQ(outcome.stored, CueClipStored::Added);
    EXPECT_EQ(outcome.displaced.samples, nullptr);
  }
  ASSERT_EQ(clips.size(), 256u);

  // These samples and this rate differ from every stored entry, so the entry handed back can only
  // be the refused one.
  const auto refused = store_cue_clip(clips, "clip 256", entry({0.25f, 0.25f}, 44100));
  EXPECT_EQ(refused.stored, CueClipStored::TableFull);
  ASSERT_NE(refused.displaced.samples, nullptr) << "the refused samples go back to the caller";
  EXPECT_EQ(refused.displaced.samples->size(), 2u);
  EXPECT_FALSE(clips.contains("clip 256"));

  const std::shared_ptr<const std::vector<float>> old_samples = clips.at("clip 7").samples;
  // The entry gets a cached clip first, so the test can check that the clip leaves with the
  // replaced entry.
  clips.at("clip 7").cached_clip = core::CueClip::make({0.5f}).value();
  clips.at("clip 7").cached_rate = 48000;
  const auto replaced = store_cue_clip(clips, "clip 7", entry({0.75f, 0.75f, 0.75f}, 22050));
  EXPECT_EQ(replaced.stored, CueClipStored::Replaced);
  EXPECT_EQ(replaced.displaced.samples, old_samples);
  EXPECT_NE(replaced.displaced.cached_clip, nullptr) << "the old cached clip leaves with the old entry";
  const CueClipEntry& now = clips.at("clip 7");
  EXPECT_EQ(now.samples->size(), 3u);
  EXPECT_EQ(now.source_rate, 22050u);
  // The clip cached for the old samples is not carried over to the new samples and rate.
  EXPECT_EQ(now.cached_clip, nullptr);
  EXPECT_EQ(clips.size(), 256u);
}

// resampled_length sizes a clip without allocating; each case checks it against the size
// resample_linear really produces, including empty input and a zero rate on either side.
TEST(CueClipTable, ResampledLengthIsWhatResampleLinearAnswers) {
  struct Case {
    std::size_t samples;
    std::uint32_t from, to;
  };
  const std::vector<Case> cases = {
      {0, 8000, 48000},   {4, 44100, 44100}, {4, 8000, 48000},  {5, 48000, 24000}, {7, 0, 48000},
      {1000, 1, 48},      {3, 48000, 0},     {441, 44100, 48000}, {1001, 48000, 44100}, {12345, 22050, 192000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples " << c.from << " -> " << c.to);
    const std::vector<float> samples(c.samples, 0.5f);
    const auto resampled = core::resample_linear(samples, c.from, c.to);
    ASSERT_TRUE(resampled.ok());
    EXPECT_EQ(resampled_length(c.samples, c.from, c.to), resampled->size());
  }
  // Far beyond what could be allocated, computed all the same.
  EXPECT_EQ(resampled_length(4'000'000'000, 1, 192000), 768'000'000'000'000u);
}

// 8000 to 48000 is a factor of 6, so 4 samples become 24 frames. The first call stores the clip
// and its rate, a second call at the same rate returns the same pointer, and a new rate rebuilds
// the cache.
TEST(CueClipTable, MakesTheClipOncePerRate) {
  CueClipEntry clip = entry({0.0f, 1.0f, 0.0f, -1.0f}, 8000);
  const auto at_48k = cue_clip_at_rate(clip, 48000);
  ASSERT_TRUE(at_48k.ok());
  EXPECT_EQ(at_48k.value()->frames(), 24u);
  EXPECT_EQ(clip.cached_rate, 48000u);
  EXPECT_EQ(clip.cached_clip, at_48k.value());

  const auto again = cue_clip_at_rate(clip, 48000);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), at_48k.value()) << "made once for 48 kHz";

  const auto at_44k = cue_clip_at_rate(clip, 44100);
  ASSERT_TRUE(at_44k.ok());
  EXPECT_NE(at_44k.value(), at_48k.value());
  // 4 × 44100 / 8000 = 22.05, which comes out as 22 frames.
  EXPECT_EQ(at_44k.value()->frames(), 22u);
  EXPECT_EQ(clip.cached_rate, 44100u);
}

TEST(CueClipTable, AClipAtTheOutputRateIsUsedAsPushed) {
  for (const std::uint32_t source_rate : {48000u, 0u}) {
    SCOPED_TRACE(source_rate);
    // At the output rate, or with a source rate of 0, the samples are taken as pushed except that
    // a NaN becomes 0.
    CueClipEntry clip = entry({0.1f, std::numeric_limits<float>::quiet_NaN(), 0.3f}, source_rate);
    const auto made = cue_clip_at_rate(clip, 48000);
    ASSERT_TRUE(made.ok());
    EXPECT_EQ(made.value()->samples(), (std::vector<float>{0.1f, 0.0f, 0.3f})) << "only a NaN is cleaned";
  }
}

// At a 10 Hz output rate, a 1 Hz source is stretched tenfold, so 600 samples fit and 601 do not. A
// 5 Hz source doubles, so 3000 fit. A rate of 0 counts the samples as they stand, so 6001 is
// refused.
TEST(CueClipTable, RefusesAClipLongerThanTenMinutesAtTheOutputRate) {
  // At 10 Hz ten minutes are 6000 samples.
  struct Case {
    std::size_t samples;
    std::uint32_t source_rate;
    bool made;
  };
  const std::vector<Case> cases = {
      {6000, 10, true}, {6001, 10, false}, {6001, 0, false}, {600, 1, true},
      {601, 1, false},  {3000, 5, true},   {3001, 5, false}, {0, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samples << " samples at " << c.source_rate);
    CueClipEntry clip = entry(std::vector<float>(c.samples, 0.5f), c.source_rate);
    const auto made = cue_clip_at_rate(clip, 10);
    EXPECT_EQ(made.ok(), c.made);
    if (!c.made) {
      EXPECT_EQ(made.error(), CueClipRefusal::TooLong);
      // A refused clip leaves the cache empty.
      EXPECT_EQ(clip.cached_clip, nullptr);
    }
  }
}

TEST(CueClipTable, ATooLongClipIsRefusedWithoutAskingForItsMemory) {
  // 1000 samples at 1 Hz would be 48 million at 48 kHz (more than the 28.8
  // million of ten minutes); at 1 Hz against 192 kHz, 192 million.
  CueClipEntry clip = entry(std::vector<float>(1000, 0.5f), 1);
  for (const std::uint32_t rate : {48000u, 192000u}) {
    // An unchanged allocation count on this thread shows the length is checked before any buffer
    // is requested.
    const unsigned long allocations_before = test::allocation_count_this_thread();
    const auto made = cue_clip_at_rate(clip, rate);
    EXPECT_EQ(test::allocation_count_this_thread(), allocations_before);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), CueClipRefusal::TooLong);
  }
  EXPECT_EQ(clip.cached_clip, nullptr);
  // cached_rate stays 0, so no refusal marks a rate as cached.
  EXPECT_EQ(clip.cached_rate, 0u);
}

TEST(CueClipTable, RunningOutOfMemoryIsARefusal) {
  CueClipEntry clip = entry(std::vector<float>(4800, 0.5f), 8000);
  {
    // Large allocations fail inside this scope; resampling 4800 samples from 8000 to 48000 needs
    // 28800 floats, and the failure comes back as the OutOfMemory refusal.
    test::FailLargeAllocationsScope no_large_blocks(1024);
    const auto made = cue_clip_at_rate(clip, 48000);
    ASSERT_FALSE(made.ok());
    EXPECT_EQ(made.error(), CueClipRefusal::OutOfMemory);
  }
  EXPECT_EQ(clip.cached_clip, nullptr);
  // Once the scope ends, the same entry builds, so the failed attempt left its samples in place.
  EXPECT_TRUE(cue_clip_at_rate(clip, 48000).ok()) << "and nothing is lost";
}

}  // namespace
}  // namespace mirelon::engine
