#include "core/mixer/mixer_command.h"

#include <gtest/gtest.h>

#include <memory>

#include "core/mixer/retired_object.h"
#include "core/mixer/song_table.h"
#include "tests/core/mixer/mixer_rig.h"

namespace mirelon::core {
namespace {

using test::build_table;
using test::constant_source;
using test::stem;

Ref<CueClip> make_clip() {
  auto clip = CueClip::make({0.5f, 0.25f});
  EXPECT_TRUE(clip.ok());
  return std::move(*clip);
}

Ref<ClickTrack> make_click() {
  const ClickVoice voice{1000.0, 1.0, 0.01};
  auto track = ClickTrack::build(std::vector<double>{0.0}, {}, std::span(&voice, 1), 48000);
  EXPECT_TRUE(track.ok());
  return std::move(*track);
}

TEST(MixerCommandTest, KindsFollowThePayloadOrder) {
  EXPECT_EQ(MixerCommand().kind(), MixerCommandKind::SetSong);
  EXPECT_EQ(MixerCommand(MixerCommand::Play{}).kind(), MixerCommandKind::Play);
  EXPECT_EQ(MixerCommand(MixerCommand::UnloadSong{}).kind(), MixerCommandKind::UnloadSong);
  EXPECT_EQ(MixerCommand::start_loop(nullptr, 0, 0).kind(), MixerCommandKind::StartLoop);
  EXPECT_EQ(MixerCommand(MixerCommand::SetLoopOutputs{}).kind(), MixerCommandKind::SetLoopOutputs);
}

TEST(MixerCommandTest, AnUndeliveredCommandReleasesWhatItOwnsOnTheSendingThread) {
  auto source = constant_source(8, 0.5f, 0.5f);
  auto clip = make_clip();
  auto click = make_click();
  std::vector<TrackSpec> specs = {stem(source), test::extra(TrackKind::Click, click)};
  const MixerCommand commands[] = {
      MixerCommand::set_song(build_table(specs)),
      MixerCommand::swap_stem_source(0, source),
      MixerCommand::schedule_cue(0, clip),
      MixerCommand::set_click({}, click),
      MixerCommand::start_loop(source, 0, 0),
  };
  specs.clear();
  EXPECT_EQ(source->ref_count_for_testing(), 1u + 1u + 2u);  // ours, the table's, two commands'
  EXPECT_EQ(click->ref_count_for_testing(), 1u + 1u + 1u);
  EXPECT_EQ(clip->ref_count_for_testing(), 2u);
  for (const MixerCommand& command : commands) release_payload(command);
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
  EXPECT_EQ(click->ref_count_for_testing(), 1u);
  EXPECT_EQ(clip->ref_count_for_testing(), 1u);
}

TEST(CommandQueueTest, ReleasedWhileHoldingCommandsReleasesTheirPayloads) {
  auto source = constant_source(8, 0.5f, 0.5f);
  auto clip = make_clip();
  {
    auto queue = std::make_shared<CommandQueue>();
    ASSERT_TRUE(queue->try_push(MixerCommand::set_song(build_table({stem(source)}))));
    ASSERT_TRUE(queue->try_push(MixerCommand::schedule_cue(10, clip)));
    ASSERT_TRUE(queue->try_push(MixerCommand::set_click({}, nullptr)));  // owns nothing
    EXPECT_EQ(source->ref_count_for_testing(), 2u);
    EXPECT_EQ(clip->ref_count_for_testing(), 2u);
  }
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
  EXPECT_EQ(clip->ref_count_for_testing(), 1u);
}

TEST(CommandQueueTest, RefusesThe513thCommandWhileTheFirst512Wait) {
  auto queue = std::make_shared<CommandQueue>();
  for (std::uint64_t i = 0; i < 512; ++i) ASSERT_TRUE(queue->try_push(MixerCommand::Seek{i}));
  EXPECT_FALSE(queue->try_push(MixerCommand::Seek{512}));
  MixerCommand command;
  ASSERT_TRUE(queue->try_pop(command));
  EXPECT_EQ(std::get<MixerCommand::Seek>(command.payload).frame, 0u);
}

TEST(RetireQueueTest, FreesEachKindOnceWhenDrainedOrReleased) {
  auto source = constant_source(8, 0.5f, 0.5f);
  auto clip = make_clip();
  auto click = make_click();
  auto queue = std::make_shared<RetireQueue>();
  ASSERT_TRUE(queue->try_push(RetiredObject::table(build_table({stem(source)}).release())));
  ASSERT_TRUE(queue->try_push(RetiredObject::pcm(source)));
  ASSERT_TRUE(queue->try_push(RetiredObject::clip(clip)));
  ASSERT_TRUE(queue->try_push(RetiredObject::click(click)));
  EXPECT_EQ(source->ref_count_for_testing(), 3u);
  EXPECT_EQ(free_retired_objects(*queue), 4u);
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
  EXPECT_EQ(clip->ref_count_for_testing(), 1u);
  EXPECT_EQ(click->ref_count_for_testing(), 1u);

  ASSERT_TRUE(queue->try_push(RetiredObject::pcm(source)));
  queue.reset();
  EXPECT_EQ(source->ref_count_for_testing(), 1u);
}

}  // namespace
}  // namespace mirelon::core
