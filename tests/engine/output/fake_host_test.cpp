/*
 * Tests FakeHost, a scripted output host. set_devices, add_device and remove_device edit a list of
 * device specs, and every device handle rereads that list on each call, so later edits show
 * through handles already taken. Each spec error field fails one call with its own text. The fake
 * records built streams by id, so a test can list them, count builds, run their data callback with
 * pump, and raise errors into them. make_host hands out a Host that shares the same script and
 * keeps working after the FakeHost is destroyed.
 */
#include "engine/output/fake_host.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/engine/output/find_device.h"

namespace mirelon::engine::output {
namespace {

using test::find_device;

// Fits device a's default range, which is F32 stereo from 8000 to 192000 Hz.
constexpr StreamConfig kStereo48k{2, 48000};

// Collects every device's id, writing "?" where the id read fails. A failed listing records a test
// failure and returns an empty vector.
std::vector<std::string> ids_of(Host& host) {
  auto devices = host.devices();
  EXPECT_TRUE(devices.ok());
  std::vector<std::string> ids;
  if (!devices.ok()) return ids;
  for (const auto& device : *devices) ids.push_back(device->id().ok() ? *device->id() : "?");
  return ids;
}

// A stream whose callbacks record what reaches them.
struct Recorder {
  // Sample count of each data callback run, in call order.
  std::vector<std::size_t> data_sizes;
  // Channel count passed with each run, recorded in step with data_sizes.
  std::vector<std::uint16_t> data_channels;
  std::vector<StreamError> errors;

  // The lambda captures this, so the Recorder must outlive any stream built with it. It fills
  // sample i with i, which is why a pump of 4 stereo frames returns 0 through 7.
  DataCallback data() {
    return [this](std::span<float> samples, std::uint16_t channels) {
      data_sizes.push_back(samples.size());
      data_channels.push_back(channels);
      for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<float>(i);
    };
  }
  ErrorCallback error() {
    return [this](const StreamError& error) { errors.push_back(error); };
  }
};

// Returns nullptr when the build fails, after recording the failure, so callers assert on the
// pointer.
std::unique_ptr<Stream> build(Device& device, Recorder& recorder,
                              StreamConfig config = kStereo48k) {
  auto stream = device.build_stream(config, recorder.data(), recorder.error());
  EXPECT_TRUE(stream.ok()) << (stream.ok() ? "" : stream.error().text);
  return stream.ok() ? std::move(stream).value() : nullptr;
}

// Device a is left at the spec defaults. Device b offers 8 channels from 44100 to 96000 Hz, in
// both I16 and F32.
class FakeHostTest : public testing::Test {
 protected:
  void SetUp() override {
    fake.set_devices({{.device_id = "a", .name = "Speakers"},
                      {.device_id = "b",
                       .name = "Interface",
                       .configs = {{SampleFormat::I16, 8, 44100, 96000},
                                   {SampleFormat::F32, 8, 44100, 96000}},
                       .default_config = {SampleFormat::F32, 8, 96000}}});
  }

  FakeHost fake;
};

TEST_F(FakeHostTest, ListsItsDevicesInOrderAsScripted) {
  EXPECT_EQ(fake.name(), "fake");
  EXPECT_EQ(ids_of(fake), (std::vector<std::string>{"fake:a", "fake:b"}));
  auto b = find_device(fake, "fake:b");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(*b->name(), "Interface");
  EXPECT_EQ(*b->supported_configs(), (std::vector<ConfigRange>{{SampleFormat::I16, 8, 44100, 96000},
                                                               {SampleFormat::F32, 8, 44100, 96000}}));
  EXPECT_EQ(*b->default_config(), (DeviceConfig{SampleFormat::F32, 8, 96000}));
  // A spec left at its defaults is a stereo f32 device at 48 kHz.
  auto a = find_device(fake, "fake:a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(*a->supported_configs(), (std::vector<ConfigRange>{{SampleFormat::F32, 2, 8000, 192000}}));
  EXPECT_EQ(*a->default_config(), (DeviceConfig{SampleFormat::F32, 2, 48000}));
}

// Both default lookups stay null until a default is set. The default is found by its bare id at
// each call, so naming a missing device, or removing the named one, gives null again.
TEST_F(FakeHostTest, DefaultDeviceIsTheListedOneNamed) {
  EXPECT_EQ(fake.default_device(), nullptr);
  EXPECT_EQ(fake.system_default_device(), nullptr);
  fake.set_default_device("b");
  auto chosen = fake.default_device();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(*chosen->id(), "fake:b");
  auto system = fake.system_default_device();
  ASSERT_NE(system, nullptr);
  EXPECT_EQ(*system->id(), "fake:b");
  fake.set_default_device("missing");
  EXPECT_EQ(fake.default_device(), nullptr);
  EXPECT_EQ(fake.system_default_device(), nullptr);
  fake.set_default_device("a");
  fake.remove_device("a");
  EXPECT_EQ(fake.default_device(), nullptr);
  fake.set_default_device(std::nullopt);
  EXPECT_EQ(fake.default_device(), nullptr);
}

// Each case scripts one failure on a fresh device x. It checks that only the matching call fails,
// with the scripted text.
TEST_F(FakeHostTest, EachScriptedFailureFailsItsOwnCallWithItsText) {
  struct Case {
    const char* what;
    const char* text;
    std::function<void(FakeDeviceSpec&)> script;
    std::function<core::Status(Device&)> call;
  };
  // Turns any result into a Status, so every case's call can be compared the same way.
  const auto status = [](const auto& result) -> core::Status {
    if (result.ok()) return {};
    return core::fail(result.error());
  };
  const Case cases[] = {
      {"id", "no id", [](FakeDeviceSpec& d) { d.id_error = "no id"; },
       [&](Device& d) { return status(d.id()); }},
      {"name", "no name", [](FakeDeviceSpec& d) { d.name_error = "no name"; },
       [&](Device& d) { return status(d.name()); }},
      {"configs", "no configs", [](FakeDeviceSpec& d) { d.configs_error = "no configs"; },
       [&](Device& d) { return status(d.supported_configs()); }},
      {"default config", "no default", [](FakeDeviceSpec& d) { d.default_config_error = "no default"; },
       [&](Device& d) { return status(d.default_config()); }},
      {"build", "cannot build", [](FakeDeviceSpec& d) { d.build_error = "cannot build"; },
       [&](Device& d) { return status(d.build_stream(kStereo48k, [](std::span<float>, std::uint16_t) {}, {})); }},
      {"start", "cannot start", [](FakeDeviceSpec& d) { d.start_error = "cannot start"; },
       [&](Device& d) {
         auto stream = d.build_stream(kStereo48k, [](std::span<float>, std::uint16_t) {}, {});
         if (!stream.ok()) return core::Status(core::fail("build failed"));
         return (*stream)->start();
       }},
  };
  // Device x is added before the lookup and removed after the checks, so each case starts from the
  // fixture's two devices.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    FakeDeviceSpec spec{.device_id = "x", .name = "X"};
    cases[i].script(spec);
    fake.add_device(spec);
    auto device = find_device(fake, "fake:x");
    if (device == nullptr) {  // the id itself failed: reach the device by position
      auto devices = fake.devices();
      ASSERT_TRUE(devices.ok());
      device = std::move(devices->back());
    }
    const core::Status outcome = cases[i].call(*device);
    ASSERT_FALSE(outcome.ok());
    EXPECT_EQ(outcome.error().text, cases[i].text);
    // Every other call of the same device still works (the last, start,
    // needs a build, so it is left out here).
    for (std::size_t j = 0; j + 1 < std::size(cases); ++j) {
      if (j != i) {
        EXPECT_TRUE(cases[j].call(*device).ok()) << cases[j].what;
      }
    }
    fake.remove_device("x");
  }
  // Streams built inside the cases were temporaries, so none is still live at this point.
  EXPECT_EQ(fake.streams().size(), 0U);  // every stream of the table was destroyed
}

TEST_F(FakeHostTest, DeviceListFailsWhileScriptedTo) {
  fake.fail_device_list("enumeration broke");
  auto devices = fake.devices();
  ASSERT_FALSE(devices.ok());
  EXPECT_EQ(devices.error().text, "enumeration broke");
  fake.fail_device_list(std::nullopt);
  EXPECT_EQ(ids_of(fake), (std::vector<std::string>{"fake:a", "fake:b"}));
}

// Handles keep only the bare id and consult the script when they are called, so a replacement or
// removal is seen at once.
TEST_F(FakeHostTest, DeviceHandlesAnswerFromTheScriptAsItIsNow) {
  auto a = find_device(fake, "fake:a");
  ASSERT_NE(a, nullptr);
  fake.add_device({.device_id = "a", .name = "Renamed"});  // replaced in place
  EXPECT_EQ(*a->name(), "Renamed");
  EXPECT_EQ(ids_of(fake), (std::vector<std::string>{"fake:a", "fake:b"}));

  ASSERT_TRUE(fake.remove_device("a"));
  EXPECT_FALSE(fake.remove_device("a"));
  EXPECT_EQ(*a->id(), "fake:a");  // an id outlives its device
  EXPECT_EQ(a->name().error().text, "fake device a is gone");
  EXPECT_EQ(a->supported_configs().error().text, "fake device a is gone");
  Recorder recorder;
  auto stream = a->build_stream(kStereo48k, recorder.data(), recorder.error());
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().text, "fake device a is gone");
  // A failed build is not counted by streams_built.
  EXPECT_EQ(fake.streams_built(), 0U);
}

// A build needs an F32 range whose channel count equals the request and whose bounds hold the
// rate, endpoints included. On a, 1 channel fails even though 2 would fit. On b, 22050 falls below
// the range, and 2 channels fail against its 8-channel ranges.
TEST_F(FakeHostTest, BuildsOnlyWhatAFloatRangeOfTheDeviceHolds) {
  struct Case {
    std::string_view device;
    StreamConfig config;
    bool builds;
  };
  const Case cases[] = {
      {"fake:a", {2, 48000}, true},   {"fake:a", {2, 8000}, true},
      {"fake:a", {2, 192000}, true},  {"fake:a", {2, 192001}, false},
      {"fake:a", {1, 48000}, false},  {"fake:b", {8, 44100}, true},
      {"fake:b", {8, 22050}, false},  {"fake:b", {2, 48000}, false},
  };
  fake.add_device({.device_id = "int16",
                   .name = "16-bit only",
                   .configs = {{SampleFormat::I16, 2, 8000, 192000}}});
  for (const Case& c : cases) {
    auto device = find_device(fake, c.device);
    ASSERT_NE(device, nullptr);
    Recorder recorder;
    const auto stream = device->build_stream(c.config, recorder.data(), recorder.error());
    EXPECT_EQ(stream.ok(), c.builds) << c.device << " " << c.config.channels << " ch "
                                     << c.config.sample_rate_hz << " Hz";
  }
  auto int16 = find_device(fake, "fake:int16");
  Recorder recorder;
  const auto stream = int16->build_stream(kStereo48k, recorder.data(), recorder.error());
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().text, "fake device int16 does not play 2 channels at 48000 Hz");
}

// pump calls the data callback with frames × channels samples and returns what it wrote. By
// default it uses the stream's channel count, so 4 frames at 2 channels give 8 samples.
TEST_F(FakeHostTest, PumpRunsTheDataCallbackOnlyAfterStart) {
  auto a = find_device(fake, "fake:a");
  Recorder recorder;
  auto stream = build(*a, recorder);
  ASSERT_NE(stream, nullptr);
  const auto early = fake.pump(stream->id(), 4);
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.error().text,
            "fake stream " + std::to_string(static_cast<std::uint64_t>(stream->id())) +
                " is not started");
  EXPECT_TRUE(recorder.data_sizes.empty());

  ASSERT_TRUE(stream->start().ok());
  const auto rendered = fake.pump(stream->id(), 4);
  ASSERT_TRUE(rendered.ok());
  EXPECT_EQ(*rendered, (std::vector<float>{0, 1, 2, 3, 4, 5, 6, 7}));
  // The test may choose another channel count, and zero frames.
  EXPECT_EQ(fake.pump(stream->id(), 3, std::uint16_t{1})->size(), 3U);
  EXPECT_EQ(fake.pump(stream->id(), 0)->size(), 0U);
  EXPECT_EQ(recorder.data_sizes, (std::vector<std::size_t>{8, 3, 0}));
  EXPECT_EQ(recorder.data_channels, (std::vector<std::uint16_t>{2, 1, 2}));

  std::vector<float> own(5);
  // pump_into takes the caller's buffer and needs a nonzero channel count that divides its size: 5
  // samples fail at 2 channels and at 0, and pass at 5.
  EXPECT_FALSE(fake.pump_into(stream->id(), own, 2).ok());  // not whole frames
  EXPECT_FALSE(fake.pump_into(stream->id(), own, 0).ok());
  EXPECT_TRUE(fake.pump_into(stream->id(), own, 5).ok());
  EXPECT_EQ(own, (std::vector<float>{0, 1, 2, 3, 4}));
}

// streams() lists the live streams in build order, and latest_stream is the last one still live.
// streams_built also counts destroyed streams, which is why it reads 3 after two of them are gone.
TEST_F(FakeHostTest, ListsLiveStreamsAndCountsEveryBuild) {
  auto a = find_device(fake, "fake:a");
  auto b = find_device(fake, "fake:b");
  Recorder ra, rb;
  auto first = build(*a, ra);
  auto second = build(*b, rb, {8, 96000});
  ASSERT_TRUE(second->start().ok());
  ASSERT_NE(first->id(), second->id());

  auto live = fake.streams();
  ASSERT_EQ(live.size(), 2U);
  EXPECT_EQ(live[0].id, first->id());
  EXPECT_EQ(live[0].device_id, "a");
  EXPECT_EQ(live[0].config, kStereo48k);
  EXPECT_FALSE(live[0].started);
  EXPECT_EQ(live[1].id, second->id());
  EXPECT_EQ(live[1].device_id, "b");
  EXPECT_EQ(live[1].config, (StreamConfig{8, 96000}));
  EXPECT_TRUE(live[1].started);
  EXPECT_FALSE(live[0].follows_default);
  EXPECT_EQ(fake.latest_stream()->id, second->id());

  // A stream on the system's default output says so.
  fake.set_default_device("a");
  Recorder rs;
  // Building on the device returned by system_default_device marks the stream follows_default,
  // while device_id stays the bare "a".
  auto system = build(*fake.system_default_device(), rs);
  EXPECT_TRUE(fake.latest_stream()->follows_default);
  EXPECT_EQ(fake.latest_stream()->device_id, "a");
  system.reset();

  const StreamId gone = second->id();
  second.reset();
  EXPECT_EQ(fake.latest_stream()->id, first->id());
  EXPECT_EQ(fake.streams_built(), 3U);
  // A destroyed stream's id stays known as gone, so pumping it or raising errors on it fails, and
  // its callbacks are never reached.
  EXPECT_EQ(fake.pump(gone, 4).error().text,
            "fake stream " + std::to_string(static_cast<std::uint64_t>(gone)) + " is gone");
  EXPECT_FALSE(fake.raise_error(gone, "late").ok());
  EXPECT_FALSE(fake.raise_error_on_drop(gone, "late").ok());
  EXPECT_TRUE(rb.errors.empty());
  first.reset();
  EXPECT_FALSE(fake.latest_stream().has_value());
}

// raise_error calls the stream's error callback right away, before start and as often as asked,
// tagging each error with the stream's id.
TEST_F(FakeHostTest, RaisedErrorsNameTheirStream) {
  auto a = find_device(fake, "fake:a");
  Recorder r1, r2;
  auto first = build(*a, r1);
  auto second = build(*a, r2);
  // Before start, and as often as the test asks.
  ASSERT_TRUE(fake.raise_error(first->id(), "unplugged").ok());
  ASSERT_TRUE(fake.raise_error(first->id(), "again").ok());
  ASSERT_EQ(r1.errors.size(), 2U);
  EXPECT_EQ(r1.errors[0].stream, first->id());
  EXPECT_EQ(r1.errors[0].text, "unplugged");
  EXPECT_EQ(r1.errors[1].text, "again");
  EXPECT_TRUE(r2.errors.empty());
}

// The armed error is held until destruction and reaches the callback during reset.
TEST_F(FakeHostTest, ErrorArmedForTheDropArrivesWhileTheStreamIsDestroyed) {
  auto a = find_device(fake, "fake:a");
  Recorder recorder;
  auto stream = build(*a, recorder);
  const StreamId id = stream->id();
  ASSERT_TRUE(fake.raise_error_on_drop(id, "lost at the last moment").ok());
  EXPECT_TRUE(recorder.errors.empty());
  stream.reset();
  ASSERT_EQ(recorder.errors.size(), 1U);
  EXPECT_EQ(recorder.errors[0].stream, id);
  EXPECT_EQ(recorder.errors[0].text, "lost at the last moment");
}

// The token is held once here and once by each of the two callbacks, so 3 becomes 1 once the
// stream releases both.
TEST_F(FakeHostTest, DestroyingAStreamReleasesItsCallbacks) {
  auto a = find_device(fake, "fake:a");
  auto token = std::make_shared<int>(0);
  auto stream = a->build_stream(
      kStereo48k, [token](std::span<float>, std::uint16_t) {}, [token](const StreamError&) {});
  ASSERT_TRUE(stream.ok());
  EXPECT_EQ(token.use_count(), 3);
  stream->reset();
  EXPECT_EQ(token.use_count(), 1);
}

// A missing data callback fails the build; a missing error callback does not.
TEST_F(FakeHostTest, AStreamNeedsADataCallback) {
  auto a = find_device(fake, "fake:a");
  EXPECT_FALSE(a->build_stream(kStereo48k, nullptr, nullptr).ok());
  // The error callback is optional: raising then reaches nobody.
  auto stream = a->build_stream(kStereo48k, [](std::span<float>, std::uint16_t) {}, nullptr);
  ASSERT_TRUE(stream.ok());
  EXPECT_TRUE(fake.raise_error((*stream)->id(), "nobody listens").ok());
}

// The made host sees devices and the default added after it was made, and its streams appear in
// the fake's list.
TEST_F(FakeHostTest, MadeHostsShareTheScriptAndOutliveTheFake) {
  auto shared = std::make_unique<FakeHost>();
  auto host = shared->make_host();
  EXPECT_EQ(host->name(), "fake");
  shared->add_device({.device_id = "late", .name = "Added later"});
  shared->set_default_device("late");
  EXPECT_EQ(ids_of(*host), (std::vector<std::string>{"fake:late"}));
  auto device = host->default_device();
  ASSERT_NE(device, nullptr);
  Recorder recorder;
  auto stream = build(*device, recorder);
  ASSERT_EQ(shared->streams().size(), 1U);
  EXPECT_EQ(shared->streams()[0].id, stream->id());

  // After the fake is destroyed, the host and its stream keep working on the shared script.
  shared.reset();
  EXPECT_EQ(ids_of(*host), (std::vector<std::string>{"fake:late"}));
  EXPECT_TRUE(stream->start().ok());
}

// The hook receives the bare device id and runs before the device is looked up. Removing b inside
// it therefore makes b's own build fail as gone. Once the hook is cleared, later builds no longer
// call it, so hooked stays at two.
TEST_F(FakeHostTest, BuildHookRunsFirstAndMayChangeTheScript) {
  std::vector<std::string> hooked;
  fake.set_build_hook([&](std::string_view device_id) {
    hooked.emplace_back(device_id);
    fake.remove_device("b");  // the device vanishes while the build is under way
  });
  auto a = find_device(fake, "fake:a");
  auto b = find_device(fake, "fake:b");
  Recorder recorder;
  EXPECT_NE(build(*a, recorder), nullptr);
  auto lost = b->build_stream({8, 96000}, recorder.data(), recorder.error());
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error().text, "fake device b is gone");
  EXPECT_EQ(hooked, (std::vector<std::string>{"a", "b"}));

  fake.set_build_hook(nullptr);
  EXPECT_NE(build(*a, recorder), nullptr);
  EXPECT_EQ(hooked.size(), 2U);
}

}  // namespace
}  // namespace mirelon::engine::output
