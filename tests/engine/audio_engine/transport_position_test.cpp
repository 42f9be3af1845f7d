/*
 * Checks that read_transport turns the mixer's frame position into seconds at the stream's sample
 * rate, reads 0 while the rate is still 0, and copies the playing flag and the jump count
 * unchanged.
 */
#include "engine/audio_engine/transport_position.h"

#include <gtest/gtest.h>

namespace mirelon::engine {
namespace {

TEST(TransportPositionTest, SecondsAtTheStreamRateAndZeroWithoutOne) {
  core::MixerStatus status;
  status.set_position(24000);
  status.set_playing(true);
  status.add_jump();
  TransportPosition at = read_transport(status);
  EXPECT_EQ(at.seconds, 0.0) << "no stream has opened: rate 0";
  EXPECT_TRUE(at.playing);
  EXPECT_EQ(at.jumps, 1u);

  status.set_sample_rate(48000);
  at = read_transport(status);
  // 24000 frames at 48000 Hz is 0.5 s.
  EXPECT_EQ(at.seconds, 0.5);
}

}  // namespace
}  // namespace mirelon::engine
