// What the mixer stops using goes back on the retire queue; when that is
// full, into 8 pending slots retried in slot order; with those taken too, it
// is abandoned. The render thread never frees anything.

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/mixer/mixer_rig.h"

namespace mirelon::core {
namespace {

using test::constant_source;
using test::MixerRig;

// Posts `count` commands whose audio the mixer cannot use (no song table),
// rendering whenever the command queue is full.
void post_unusable(MixerRig& rig, const Ref<PcmSource>& source, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (!rig.commands->try_push(MixerCommand::swap_stem_source(0, source))) {
      FAIL() << "command queue full";
    }
    if ((i + 1) % kCommandQueueCapacity == 0) rig.render(1);
  }
  rig.render(1);
}

TEST(MixerRetireTest, AFullQueueParksEightObjectsRetriesThemInOrderAndAbandonsTheNext) {
  MixerRig rig;
  auto filler = constant_source(1, 0.0f, 0.0f);
  post_unusable(rig, filler, kRetireQueueCapacity);
  std::vector<Ref<PcmSource>> parked;
  for (int i = 0; i < 8; ++i) parked.push_back(constant_source(1, 0.0f, 0.0f));
  for (const auto& source : parked) rig.post(MixerCommand::swap_stem_source(0, source));
  auto abandoned = constant_source(1, 0.0f, 0.0f);
  rig.post(MixerCommand::swap_stem_source(0, abandoned));
  rig.render(1);
  for (const auto& source : parked) EXPECT_EQ(source->ref_count_for_testing(), 2u);

  // The housekeeping thread frees the queue; the next buffer moves the
  // parked objects over in slot order.
  EXPECT_EQ(free_retired_objects(*rig.retired), kRetireQueueCapacity);
  EXPECT_EQ(filler->ref_count_for_testing(), 1u);
  rig.render(1);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 8u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(retired[i].address, parked[i].get()) << i;
  for (const auto& source : parked) EXPECT_EQ(source->ref_count_for_testing(), 1u);

  // The abandoned reference is never given back: it keeps its object alive.
  rig.render(1);
  EXPECT_TRUE(rig.drain_retired().empty());
  EXPECT_EQ(abandoned->ref_count_for_testing(), 2u);
  Ref<PcmSource>::adopt(abandoned.get()).reset();  // the test takes it back to end cleanly
}

TEST(MixerRetireTest, ParkedObjectsMoveOnlyAsFarAsTheQueueHasRoom) {
  MixerRig rig;
  auto filler = constant_source(1, 0.0f, 0.0f);
  post_unusable(rig, filler, kRetireQueueCapacity + 5);
  RetiredObject one;
  ASSERT_TRUE(rig.retired->try_pop(one));
  ASSERT_TRUE(rig.retired->try_pop(one));
  free_retired(one);
  free_retired(one);  // both were references to the same filler
  rig.render(1);  // two of the five parked fit
  EXPECT_EQ(free_retired_objects(*rig.retired), kRetireQueueCapacity);
  rig.render(1);
  EXPECT_EQ(free_retired_objects(*rig.retired), 3u);
  EXPECT_EQ(filler->ref_count_for_testing(), 1u);
}

TEST(MixerRetireTest, ReplacedAndUnloadedTablesAreRetiredAndADestroyedMixerFreesTheRest) {
  auto source = constant_source(10, 0.0f, 0.0f);
  auto loop = constant_source(10, 0.0f, 0.0f);
  {
    MixerRig rig;
    auto first = test::build_table({test::stem(source)});
    const void* first_address = first.get();
    rig.post(MixerCommand::set_song(std::move(first)));
    rig.set_song({test::stem(source)});
    rig.render(1);
    auto retired = rig.drain_retired();
    ASSERT_EQ(retired.size(), 1u);
    EXPECT_EQ(retired[0].kind, RetiredKind::SongTable);
    EXPECT_EQ(retired[0].address, first_address);

    rig.post(MixerCommand::UnloadSong{});
    rig.render(1);
    EXPECT_EQ(rig.drain_retired().size(), 1u);
    EXPECT_EQ(source->ref_count_for_testing(), 1u);

    rig.set_song({test::stem(source)});
    rig.post(MixerCommand::CrossfadeOut{false, 0, 1.0f, 1});
    rig.set_song({test::stem(source)});
    rig.post(MixerCommand::start_loop(loop, 0, 0));
    rig.render(1);
    EXPECT_EQ(source->ref_count_for_testing(), 3u);
    EXPECT_EQ(loop->ref_count_for_testing(), 2u);
  }
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
  EXPECT_EQ(loop->ref_count_for_testing(), 1u);
}

}  // namespace
}  // namespace mirelon::core
