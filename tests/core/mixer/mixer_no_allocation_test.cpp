// The render thread never allocates or frees: every command kind, and every
// path of retirement, rendered under a guard that aborts the test binary on
// any operator new or delete.

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/mixer/mixer_rig.h"
#include "tests/support/alloc_guard.h"

namespace mirelon::core {
namespace {

using test::constant_source;
using test::extra;
using test::MixerRig;
using test::stem;

class GuardedRender {
 public:
  explicit GuardedRender(MixerRig& rig) : rig_(rig), buffer_(4096 * rig.channels()) {}

  void frames(std::size_t count) {
    const std::span<float> buffer(buffer_.data(), count * rig_.channels());
    mirelon::test::NoAllocationScope guard;
    rig_.mixer->render(buffer, rig_.channels());
  }

 private:
  MixerRig& rig_;
  std::vector<float> buffer_;
};

Ref<ClickTrack> click_track() {
  const ClickVoice voices[] = {{1000.0, 1.0, 0.02}, {1500.0, 0.5, 0.02}};
  const std::vector<double> times = {-0.01, 0.0, 0.01, 0.02, 0.05, 0.07};
  auto track = ClickTrack::build(times, std::vector<std::uint8_t>{0, 1, 1}, voices, 48000);
  EXPECT_TRUE(track.ok());
  return std::move(*track);
}

Ref<CueClip> cue_clip() {
  auto clip = CueClip::make(std::vector<float>(700, 0.25f));
  EXPECT_TRUE(clip.ok());
  return std::move(*clip);
}

TEST(MixerNoAllocationTest, EveryCommandKindRendersWithoutAllocatingOrFreeing) {
  MixerRig rig(48000, 4);
  GuardedRender render(rig);
  auto noise = test::make_source(
      20000, [](std::uint64_t i) { return static_cast<float>((i * 7919) % 1000) / 1000.0f - 0.5f; },
      [](std::uint64_t i) { return static_cast<float>((i * 104729) % 1000) / 1000.0f - 0.5f; });
  auto table = test::build_table({stem(noise, 0.5f, -0.3f, 0, 1), stem(noise, 0.7f, 0.4f, 2, 3),
                                  stem(noise, 0.9f, 0.0f, 1, 1), extra(TrackKind::Click, click_track()),
                                  extra(TrackKind::Cue)});
  auto next_table = test::build_table({stem(noise), stem(noise, 0.5f, 1.0f, 2, 3)});

  rig.post(MixerCommand::set_song(std::move(table)));
  rig.post(MixerCommand::SetMasterGain{0.8f});
  rig.play(0, 1000, 480, 0.001f);
  rig.post(MixerCommand::SetStemGain{0, 0.25f});
  rig.post(MixerCommand::SetStemPan{1, -0.75f});
  rig.post(MixerCommand::SetStemMute{2, true});
  rig.post(MixerCommand::SetStemSolo{1, true});
  rig.post(MixerCommand::SetSongFade{0.5f, 2000});
  rig.post(MixerCommand::SetStemOutputs{0, 3, 3});
  rig.post(MixerCommand::swap_stem_source(0, constant_source(3000, 0.25f, -0.25f)));
  rig.post(MixerCommand::SetCueChannel{true, false, true, 2, 2, 0.9f, 0.1f});
  rig.post(MixerCommand::schedule_cue(1200, cue_clip()));
  rig.post(MixerCommand::schedule_cue(0, cue_clip()));
  rig.post(MixerCommand::set_click({false, true, 0, 3, 0.6f, 0.2f, nullptr}, click_track()));
  rig.post(MixerCommand::ScheduleJump{1500, 100});
  rig.post(MixerCommand::start_loop(constant_source(300, 0.1f, 0.1f), 100, 0));
  rig.post(MixerCommand::SetLoopGain{0.5f});
  rig.post(MixerCommand::SetLoopOutputs{1, 2});
  for (int i = 0; i < 4; ++i) render.frames(1024);
  EXPECT_EQ(rig.status->jumps(), 1u);

  rig.post(MixerCommand::Pause{});
  render.frames(512);
  rig.post(MixerCommand::Stop{});
  rig.post(MixerCommand::Seek{700});
  rig.post(MixerCommand::CancelCues{});
  rig.post(MixerCommand::start_loop(constant_source(50, 0.1f, 0.1f), 0, 100));
  render.frames(333);

  rig.play(700);
  render.frames(256);
  rig.post(MixerCommand::CrossfadeOut{true, 4800, 0.001f, 1});
  rig.post(MixerCommand::set_song(std::move(next_table)));
  rig.play(0, 0, 480, 0.001f);
  render.frames(2048);
  rig.post(MixerCommand::EndCrossfade{1});
  rig.post(MixerCommand::StopLoops{100});
  render.frames(1000);
  rig.post(MixerCommand::UnloadSong{});
  render.frames(100);
  EXPECT_FALSE(rig.drain_retired().empty());

  // Retirement through a full queue: parked in the 8 pending slots, then
  // abandoned, then moved over once there is room again.
  auto unusable = constant_source(1, 0.0f, 0.0f);
  for (std::size_t i = 0; i < kRetireQueueCapacity + kPendingRetiredSlots + 1; ++i) {
    rig.post(MixerCommand::swap_stem_source(0, unusable));
    if ((i + 1) % kCommandQueueCapacity == 0) render.frames(64);
  }
  render.frames(64);
  EXPECT_EQ(unusable->ref_count_for_testing(), 1u + kRetireQueueCapacity + kPendingRetiredSlots + 1);
  EXPECT_EQ(free_retired_objects(*rig.retired), kRetireQueueCapacity);
  render.frames(64);
  EXPECT_EQ(free_retired_objects(*rig.retired), kPendingRetiredSlots);
  EXPECT_EQ(unusable->ref_count_for_testing(), 2u);
  Ref<PcmSource>::adopt(unusable.get()).reset();  // the abandoned reference, taken back by the test
}

}  // namespace
}  // namespace mirelon::core
