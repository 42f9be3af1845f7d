// The engine on the system's default output, on a sound server of the test's
// own (tests/engine/output/private_server_test.h): the tests change the
// server's default sink, which on the shared server would move other tests'
// streams. Skipped with the reason when no daemon can be started. Every wait
// is bounded; the tests check behaviour, never speed.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/records/shell_engine_events.h"
#include "engine/audio_engine/audio_engine.h"
#include "tests/engine/audio_engine/system_output_engine.h"
#include "tests/engine/output/private_server_test.h"
#include "tests/engine/support/engine_harness.h"
#include "tests/support/sync_helpers.h"

// A namespace of its own: the build joins this file with the other tests.
namespace mirelon::engine::default_output {
namespace {

class EngineDefaultOutputTest : public test::SystemOutputEngineTest<test::PrivateTwoSinksTest> {
 protected:
  // Whether the song's position moves on by `frames` from where it is now.
  bool plays_on(std::uint64_t frames) {
    const std::uint64_t from = engine->status().position();
    return test::eventually([&] { return engine->status().position() >= from + frames; });
  }
};

TEST_F(EngineDefaultOutputTest, OnTheSystemsDefaultTheSongMovesWithTheServersDefault) {
  auto opened = engine->request_stream(DeviceChoice::Stored{});
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  EXPECT_EQ(opened->device.id, "pulse:" + first);
  EXPECT_TRUE(opened->device.is_default);
  test::install_song(*engine, test::constant_source(48000 * 60, 0.01f));
  ASSERT_TRUE(plays_on(4800));
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{first}));

  ASSERT_TRUE(server->set_default_sink(second).ok());
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{second}));
  // The song goes on there, in the same stream: nothing was lost.
  ASSERT_TRUE(plays_on(4800));
  EXPECT_EQ(engine->request_stream(DeviceChoice::Stored{}).value(), opened.value());
  EXPECT_TRUE(recording->events(commands::kErrorEvent).empty());
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{second}));
}

TEST_F(EngineDefaultOutputTest, OnAPickedDeviceTheSongStaysWhenTheServersDefaultChanges) {
  auto selected = engine->select_output_device("pulse:" + first);
  ASSERT_TRUE(selected.ok()) << selected.error().text;
  test::install_song(*engine, test::constant_source(48000 * 60, 0.01f));
  ASSERT_TRUE(plays_on(4800));

  ASSERT_TRUE(server->set_default_sink(second).ok());
  EXPECT_EQ(playing_sinks(), (std::vector<std::string>{first}));
  ASSERT_TRUE(plays_on(4800));
  EXPECT_TRUE(recording->events(commands::kErrorEvent).empty());
}

}  // namespace
}  // namespace mirelon::engine::default_output
