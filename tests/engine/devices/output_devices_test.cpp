/*
 * Exercises device listing and device choice against a scripted FakeHost, whose specs stand in for
 * a real host's answers. list_output_devices turns each readable device into an OutputDeviceInfo
 * of id, name, channel count, default rate and default flag. The expected tables show which
 * scripted failures drop a device and which only blank one field. choose_output_device reads the
 * user's text first as an id, then as a name, and otherwise falls back to the host's default
 * device. It also reports whether the pick is that default and whether it follows the system
 * default.
 */
#include "engine/devices/output_devices.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "engine/output/fake_host.h"

namespace mirelon::engine {
namespace {

using output::ConfigRange;
using output::FakeDeviceSpec;
using output::FakeHost;
using output::SampleFormat;

TEST(ListOutputDevicesTest, DescribesEachDeviceAndLeavesOutThoseThatCannot) {
  FakeHost fake;
  fake.set_devices({
      {.device_id = "a", .name = "Speakers"},
      {.device_id = "no-id", .name = "Ghost", .id_error = "no id"},
      {.device_id = "no-name", .name = "Hidden", .name_error = "no name"},
      {.device_id = "no-configs", .name = "Empty", .configs = {}},
      {.device_id = "configs-fail", .name = "Mute", .configs_error = "no configs"},
      {.device_id = "no-default", .name = "Odd", .default_config_error = "no default"},
      {.device_id = "multi",
       .name = "Interface",
       .configs = {{SampleFormat::F32, 2, 8000, 192000}, {SampleFormat::I16, 8, 44100, 48000}},
       .default_config = {SampleFormat::F32, 2, 44100}},
  });
  fake.set_default_device("multi");

  auto listed = list_output_devices(fake);
  ASSERT_TRUE(listed.ok()) << listed.error().text;
  // Worked from the specs above. A device whose id fails, whose config list fails, or whose config
  // list is empty is left out. A failed name falls back to the id. A failed default config keeps
  // the device but reports rate 0. The multi device shows 8 channels from its I16 range and 44100
  // from its default config.
  const std::vector<OutputDeviceInfo> expected{
      {"fake:a", "Speakers", 2, 48000, false},
      {"fake:no-name", "fake:no-name", 2, 48000, false},
      {"fake:no-default", "Odd", 2, 0, false},
      // The most channels of any format, although streams are f32 only.
      {"fake:multi", "Interface", 8, 44100, true},
  };
  EXPECT_EQ(listed.value(), expected);
}

TEST(ListOutputDevicesTest, NoDeviceIsTheDefaultWhenTheHostHasNone) {
  FakeHost fake;
  fake.set_devices({{.device_id = "a", .name = "A"}, {.device_id = "b", .name = "B"}});
  auto listed = list_output_devices(fake);
  ASSERT_TRUE(listed.ok());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_FALSE(listed.value()[0].is_default);
  EXPECT_FALSE(listed.value()[1].is_default);

  // A default whose id cannot be read marks nothing either.
  fake.add_device({.device_id = "a", .name = "A", .id_error = "no id"});
  fake.set_default_device("a");
  listed = list_output_devices(fake);
  ASSERT_TRUE(listed.ok());
  // Only b is left, because the replaced a drops out of the list when its id fails; the unreadable
  // default then matches nothing.
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_FALSE(listed.value()[0].is_default);
}

TEST(ListOutputDevicesTest, AFailedEnumerationIsAnError) {
  FakeHost fake;
  fake.fail_device_list("server went away");
  auto listed = list_output_devices(fake);
  ASSERT_FALSE(listed.ok());
  // The host's error text comes back behind an "enumerate: " prefix.
  EXPECT_EQ(listed.error().text, "enumerate: server went away");
}

// One expectation for choose_output_device. follows_default defaults to false, so only the case
// with no text sets it.
struct ChoiceCase {
  const char* label;
  std::optional<std::string> text;
  std::string device;  // the chosen device's id
  bool is_default;
  bool follows_default = false;
};

TEST(ChooseOutputDeviceTest, ReadsIdsThenNamesThenFallsToTheDefault) {
  FakeHost fake;
  fake.set_devices({{.device_id = "a", .name = "Speakers"},
                    {.device_id = "b", .name = "Headphones"},
                    {.device_id = "c", .name = "Headphones"},
                    {.device_id = "d", .name = "fake:b"}});
  fake.set_default_device("a");
  // Device d is named "fake:b", so the "fake:b" case shows an id beating a name. Only the host
  // part of an id ignores letter case; names match exactly, so "headphones" and the unknown
  // "pulse:b" both end at the default a.
  const std::vector<ChoiceCase> cases{
      {"no text: the system's default, followed", std::nullopt, "fake:a", true, true},
      {"an id", "fake:b", "fake:b", false},
      {"the host part in any case", "FAKE:b", "fake:b", false},
      {"the default's id", "fake:a", "fake:a", true},
      {"a name: the first device with it", "Headphones", "fake:b", false},
      {"the default's name", "Speakers", "fake:a", true},
      {"an id before a name that reads the same", "fake:b", "fake:b", false},
      {"a vanished id", "fake:gone", "fake:a", true},
      {"another host's id is only a name", "pulse:b", "fake:a", true},
      {"a name differing in case", "headphones", "fake:a", true},
  };
  for (const ChoiceCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto chosen = choose_output_device(fake, c.text);
    ASSERT_TRUE(chosen.ok()) << chosen.error().text;
    EXPECT_EQ(chosen->device->id().value(), c.device);
    EXPECT_EQ(chosen->is_default, c.is_default);
    EXPECT_EQ(chosen->follows_default, c.follows_default);
  }
}

// With no default set, an absent text or a vanished id has nothing to fall back on, so both are
// errors.
TEST(ChooseOutputDeviceTest, WithoutADefaultOnlyAPresentDeviceIsChosen) {
  FakeHost fake;
  fake.set_devices({{.device_id = "a", .name = "Speakers"}});
  auto chosen = choose_output_device(fake, "fake:a");
  ASSERT_TRUE(chosen.ok());
  EXPECT_FALSE(chosen->is_default);

  for (const std::optional<std::string_view> text : {std::optional<std::string_view>{}, std::optional<std::string_view>{"fake:gone"}}) {
    auto none = choose_output_device(fake, text);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().text, "no output device available");
  }
}

// Once enumeration fails, even a present id cannot be matched; the host's default device is still
// returned.
TEST(ChooseOutputDeviceTest, AListThatFailsStillLeavesTheDefault) {
  FakeHost fake;
  fake.set_devices({{.device_id = "a", .name = "Speakers"}, {.device_id = "b", .name = "Headphones"}});
  fake.set_default_device("a");
  fake.fail_device_list("busy");
  auto chosen = choose_output_device(fake, "fake:b");
  ASSERT_TRUE(chosen.ok());
  EXPECT_EQ(chosen->device->id().value(), "fake:a");
  EXPECT_TRUE(chosen->is_default);
}

}  // namespace
}  // namespace mirelon::engine
