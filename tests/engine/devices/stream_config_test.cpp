/*
 * Covers how an output stream config is chosen from a device's ranges. pick_stream_config
 * considers only F32 ranges. Among those whose inclusive bounds hold the wanted rate, it takes the
 * most channels, with ties going to the later range. If no range holds the rate, it takes the most
 * channels and clamps the rate into that range. choose_stream_config wants the rate from the
 * device's default config and puts "default config: " or "supported configs: " before a failed
 * read's text.
 */
#include "engine/devices/stream_config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/output/fake_host.h"

namespace mirelon::engine {
namespace {

using output::ConfigRange;
using output::SampleFormat;
using output::StreamConfig;

constexpr SampleFormat F32 = SampleFormat::F32;
constexpr SampleFormat I16 = SampleFormat::I16;

// One pick: the wanted rate, the device's ranges, and the config expected back.
struct ConfigCase {
  const char* label;
  std::uint32_t wanted_rate_hz;
  std::vector<ConfigRange> ranges;
  StreamConfig expected;
};

TEST(PickStreamConfigTest, TheMostChannelsAtTheWantedRateElseClamped) {
  // In the clamped-down case, the 6-channel range wins on channels, and 48000 is clamped to its
  // top of 32000. In the clamped-up case, 48000 rises to the range's floor of 96000.
  const std::vector<ConfigCase> cases{
      {"one range", 48000, {{F32, 2, 8000, 192000}}, {2, 48000}},
      {"the most channels that play the rate", 48000,
       {{F32, 2, 8000, 192000}, {F32, 6, 8000, 96000}}, {6, 48000}},
      {"more channels that cannot play the rate lose", 48000,
       {{F32, 2, 8000, 192000}, {F32, 6, 8000, 44100}}, {2, 48000}},
      {"none plays it: the most channels, the rate clamped down", 48000,
       {{F32, 2, 8000, 44100}, {F32, 6, 8000, 32000}}, {6, 32000}},
      {"clamped up", 48000, {{F32, 2, 96000, 192000}}, {2, 96000}},
      {"equal channels: the last range wins", 48000,
       {{F32, 2, 8000, 16000}, {F32, 2, 22050, 32000}}, {2, 32000}},
      {"only f32 counts", 48000, {{I16, 8, 8000, 192000}, {F32, 2, 8000, 192000}}, {2, 48000}},
      {"the range's edges are inside", 44100, {{F32, 4, 44100, 44100}}, {4, 44100}},
  };
  for (const ConfigCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto picked = pick_stream_config(c.wanted_rate_hz, c.ranges);
    ASSERT_TRUE(picked.ok()) << picked.error().text;
    EXPECT_EQ(picked.value(), c.expected);
  }
}

// An empty list and an I16-only list fail alike, with no F32 range to pick from.
TEST(PickStreamConfigTest, ADeviceWithoutF32IsRefused) {
  for (const std::vector<ConfigRange>& ranges :
       {std::vector<ConfigRange>{}, std::vector<ConfigRange>{{I16, 2, 8000, 192000}}}) {
    auto picked = pick_stream_config(48000, ranges);
    ASSERT_FALSE(picked.ok());
    EXPECT_EQ(picked.error().text, "device has no f32 output config");
  }
}

TEST(ChooseStreamConfigTest, ReadsTheDevicesConfigurations) {
  output::FakeHost fake;
  fake.set_devices({
      {.device_id = "a", .name = "A", .configs = {{F32, 2, 8000, 32000}}, .default_config = {F32, 2, 44100}},
      {.device_id = "b", .name = "B", .default_config_error = "gone"},
      {.device_id = "c", .name = "C", .configs_error = "busy"},
  });
  const auto devices = fake.devices();
  ASSERT_TRUE(devices.ok());

  // Device a's default rate of 44100 lies above its only range of 8000–32000, so it is clamped
  // down to 32000.
  auto clamped = choose_stream_config(*devices.value()[0]);
  ASSERT_TRUE(clamped.ok());
  EXPECT_EQ(clamped.value(), (StreamConfig{2, 32000}));
  auto no_default = choose_stream_config(*devices.value()[1]);
  ASSERT_FALSE(no_default.ok());
  EXPECT_EQ(no_default.error().text, "default config: gone");
  auto no_ranges = choose_stream_config(*devices.value()[2]);
  ASSERT_FALSE(no_ranges.ok());
  EXPECT_EQ(no_ranges.error().text, "supported configs: busy");
}

}  // namespace
}  // namespace mirelon::engine
