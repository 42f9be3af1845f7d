/*
 * Tests the bounded store of pushed stem bytes on EngineState. Once kMaxPushedStems is passed, the
 * oldest key goes. Pushing a key again moves it to the end. Taking bytes removes the entry, so
 * each push serves one job. The reserved ids of the click and cues channels are checked too.
 */
#include "engine/state/pushed_stems.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mirelon::engine {
namespace {

core::SharedBytes bytes_of(std::string_view text) {
  return std::make_shared<const std::vector<std::uint8_t>>(text.begin(), text.end());
}

std::vector<std::string> keys(const EngineState& state) {
  std::vector<std::string> out;
  for (const PushedStem& stem : state.pushed_stems) out.push_back(stem.key);
  return out;
}

TEST(PushedStemsTest, The65thKeyPushesOutTheOldest) {
  EngineState state;
  const core::SharedBytes oldest = bytes_of("k0");
  EXPECT_TRUE(store_pushed_stem(state, "k0", oldest).empty());
  // Keys k1 to k63 fill the store to 64 entries with k0 still first, so nothing is dropped yet.
  for (int i = 1; i < 64; ++i) EXPECT_TRUE(store_pushed_stem(state, "k" + std::to_string(i), bytes_of("x")).empty());
  // The 65th store hands the evicted bytes back instead of freeing them, and the pointer compared
  // is the very one stored for k0.
  EXPECT_EQ(store_pushed_stem(state, "k64", bytes_of("x")), std::vector<core::SharedBytes>{oldest})
      << "the caller lets the dropped bytes go";
  ASSERT_EQ(state.pushed_stems.size(), kMaxPushedStems);
  EXPECT_EQ(state.pushed_stems.front().key, "k1");
  EXPECT_EQ(state.pushed_stems.back().key, "k64");
  // An evicted key can no longer be taken.
  EXPECT_EQ(take_pushed_stem_bytes(state, "k0"), nullptr);
}

TEST(PushedStemsTest, PushingAKeyAgainKeepsOneEntryAtTheEndWithTheNewBytes) {
  EngineState state;
  const core::SharedBytes first = bytes_of("first");
  (void)store_pushed_stem(state, "a", first);
  (void)store_pushed_stem(state, "b", bytes_of("b"));
  // Storing an existing key returns its previous bytes and moves the key behind "b".
  EXPECT_EQ(store_pushed_stem(state, "a", bytes_of("second")), std::vector<core::SharedBytes>{first});
  EXPECT_EQ(keys(state), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*state.pushed_stems.back().bytes, *bytes_of("second"));
}

TEST(PushedStemsTest, TakingServesOneJobAndComparesKeysByteForByte) {
  EngineState state;
  const core::SharedBytes pushed = bytes_of("stem");
  (void)store_pushed_stem(state, "https://x/a.m4a", pushed);
  // This key differs only in letter case, so it must not match.
  EXPECT_EQ(take_pushed_stem_bytes(state, "https://x/A.m4a"), nullptr);
  EXPECT_EQ(take_pushed_stem_bytes(state, "https://x/a.m4a"), pushed);
  // The first take removed the entry, so a second job for the same URL finds nothing.
  EXPECT_EQ(take_pushed_stem_bytes(state, "https://x/a.m4a"), nullptr);
  EXPECT_TRUE(state.pushed_stems.empty());
}

TEST(ExtraChannelTest, ReservedIds) {
  EXPECT_EQ(extra_channel_id(ExtraChannel::Click), "__click__");
  EXPECT_EQ(extra_channel_id(ExtraChannel::Cues), "__cues__");
}

}  // namespace
}  // namespace mirelon::engine
