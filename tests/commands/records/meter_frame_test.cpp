/*
 * Checks meter_frame: a snapshot becomes one flat JSON array of four numbers per voice, in voice
 * order, for at most 32 voices (128 numbers). Voices beyond voice_count are ignored, NaN becomes
 * null, and each float is written as its shortest text, so 0.1f appears as 0.1.
 */
#include "commands/records/meter_frame.h"

#include <gtest/gtest.h>

#include <limits>

namespace mirelon::commands {
namespace {

TEST(MeterFrameTest, AnEmptySnapshotIsAnEmptyArray) {
  EXPECT_EQ(meter_frame(core::MeterSnapshot{}).dump(), "[]");
}

TEST(MeterFrameTest, FourValuesPerVoiceInSnapshotOrderWrittenShort) {
  core::MeterSnapshot snapshot;
  snapshot.voice_count = 2;
  snapshot.voices[0] = {0.1f, 0.25f, 0.3f, 1.0f};
  snapshot.voices[1] = {0.0f, 1e-7f, std::numeric_limits<float>::quiet_NaN(), 0.7071068f};
  snapshot.voices[2] = {9.0f, 9.0f, 9.0f, 9.0f};  // beyond voice_count: not sent
  EXPECT_EQ(meter_frame(snapshot).dump(), "[0.1,0.25,0.3,1.0,0.0,1e-07,null,0.7071068]");
}

TEST(MeterFrameTest, AtMost32Voices) {
  core::MeterSnapshot snapshot;
  snapshot.voice_count = 32;
  EXPECT_EQ(meter_frame(snapshot).size(), 128u);
  // A voice_count of 40 is above the cap, so the frame still holds 32 × 4 = 128 numbers.
  snapshot.voice_count = 40;
  EXPECT_EQ(meter_frame(snapshot).size(), 128u);
}

}  // namespace
}  // namespace mirelon::commands
