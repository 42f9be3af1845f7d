// The loop player: nothing in the engine posts its commands; the mixer
// answers them as the loop bus promises.

#include <gtest/gtest.h>

#include "tests/core/mixer/mixer_rig.h"

namespace mirelon::core {
namespace {

using test::at;
using test::constant_source;
using test::left_counting_source;
using test::left_counting_value;
using test::MixerRig;
using test::ramp_values;

TEST(LoopPlayerTest, ANewLoopFadesInWhileThePlayingOneFadesOutAndItsSlotEmpties) {
  MixerRig rig;
  auto old_loop = constant_source(1000, 1.0f, 0.0f);
  auto new_loop = constant_source(1000, 0.0f, 1.0f);
  rig.post(MixerCommand::start_loop(old_loop, 0, 0));
  rig.render(100);
  EXPECT_EQ(rig.status->loop_slot_source(0), old_loop.get());
  rig.post(MixerCommand::start_loop(new_loop, 480, 480));
  const auto out = rig.render(480);
  const auto down = ramp_values(1.0f, 0.0f, 480, 480);
  LinearRamp up{0.0f, 1.0f, 1.0f / 480.0f, 480};
  for (std::size_t f = 0; f < 480; ++f) {
    ASSERT_EQ(at(out, 2, f, 0), 0.0f + 1.0f * (down[f] * 1.0f)) << f;
    ASSERT_EQ(at(out, 2, f, 1), 0.0f + 0.0f * (down[f] * 1.0f) + 1.0f * (up.advance() * 1.0f)) << f;
  }
  EXPECT_EQ(rig.status->loop_position(), 480u);  // the first slot still fades: the new one counts
  rig.render(1);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].address, old_loop.get());
  EXPECT_EQ(rig.status->loop_slot_position(0), -1);
  EXPECT_EQ(rig.status->loop_slot_source(1), new_loop.get());
}

TEST(LoopPlayerTest, AFifthLoopTakesOverTheQuietestSlotAtOnce) {
  MixerRig rig;
  std::vector<Ref<PcmSource>> loops;
  for (int i = 0; i < 5; ++i) loops.push_back(constant_source(100, 0.0f, 0.0f));
  for (int i = 0; i < 4; ++i) {
    // Each start fades the earlier loops out slowly: the earlier, the lower.
    rig.post(MixerCommand::start_loop(loops[i], 0, 100000));
    rig.render(100);
  }
  rig.post(MixerCommand::start_loop(loops[4], 0, 100000));
  rig.render(1);
  const auto retired = rig.drain_retired();
  ASSERT_EQ(retired.size(), 1u);
  EXPECT_EQ(retired[0].address, loops[0].get());
  EXPECT_EQ(rig.status->loop_slot_source(0), loops[4].get());
}

TEST(LoopPlayerTest, StoppingWithoutFramesSilencesAtOnceAndEmptiesAtTheNextBuffer) {
  MixerRig rig;
  auto loop = constant_source(1000, 1.0f, 1.0f);
  rig.post(MixerCommand::start_loop(loop, 0, 0));
  rig.render(10);
  rig.post(MixerCommand::StopLoops{0});
  // Applied at the start of the next buffer: silent from its first frame,
  // and the slot is empty by the time that buffer renders.
  for (const float sample : rig.render(10)) ASSERT_EQ(sample, 0.0f);
  EXPECT_EQ(rig.drain_retired().size(), 1u);
  EXPECT_EQ(rig.status->loop_slot_position(0), -1);
}

TEST(LoopPlayerTest, ALoopWrapsWithoutEndAndGoesToItsClampedOutputs) {
  MixerRig rig;
  rig.post(MixerCommand::start_loop(left_counting_source(100), 0, 0));
  rig.post(MixerCommand::SetLoopOutputs{9, 10});
  const auto out = rig.render(480);
  for (std::size_t f = 0; f < 480; ++f) {
    ASSERT_EQ(at(out, 2, f, 0), 0.0f) << f;
    ASSERT_EQ(at(out, 2, f, 1), (0.0f + left_counting_value(f % 100)) + 0.0f) << f;
  }
  EXPECT_EQ(rig.status->loop_slot_position(0), 80);
  EXPECT_EQ(rig.status->loop_position(), 80u);
  rig.render(20);
  EXPECT_EQ(rig.status->loop_slot_position(0), 100);  // wraps before the next frame is read
}

TEST(LoopPlayerTest, TheBusGainIsSetAtOnceWithoutLoopsAndRampsWithThem) {
  MixerRig rig;
  rig.post(MixerCommand::SetLoopGain{0.5f});
  rig.post(MixerCommand::start_loop(constant_source(1000, 1.0f, 0.0f), 0, 0));
  auto out = rig.render(10);
  EXPECT_EQ(at(out, 2, 0, 0), 1.0f * (1.0f * 0.5f));
  rig.post(MixerCommand::SetLoopGain{0.25f});
  out = rig.render(480);
  const auto bus = ramp_values(0.5f, 0.25f, 480, 480);
  for (std::size_t f = 0; f < 480; ++f) ASSERT_EQ(at(out, 2, f, 0), 1.0f * (1.0f * bus[f])) << f;
}

}  // namespace
}  // namespace mirelon::core
