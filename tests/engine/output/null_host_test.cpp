/*
 * Exercises the null output host: its single device with a fixed stereo float range, which stream
 * configs build, and how a started stream calls back on its own named thread until it is
 * destroyed. Calls gathers what the callbacks saw under a mutex. The test thread can then wait for
 * a number of calls and read the results after the stream has stopped.
 */
#include "engine/output/null_host.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

namespace mirelon::engine::output {
namespace {

// Generous: the null thread's pace in a loaded container is irregular, and
// these tests check behaviour, never speed.
constexpr std::chrono::seconds kPatience{20};

TEST(NullHost, OffersOneSilentStereoDevice) {
  auto host = make_null_host();
  EXPECT_EQ(host->name(), "null");
  auto devices = host->devices();
  ASSERT_TRUE(devices.ok());
  ASSERT_EQ(devices->size(), 1U);
  Device& device = *(*devices)[0];
  EXPECT_EQ(*device.id(), "null:default");
  EXPECT_TRUE(device.name().ok());
  EXPECT_EQ(*device.supported_configs(),
            (std::vector<ConfigRange>{{SampleFormat::F32, 2, 8000, 192000}}));
  EXPECT_EQ(*device.default_config(), (DeviceConfig{SampleFormat::F32, 2, 48000}));
  auto chosen = host->default_device();
  ASSERT_NE(chosen, nullptr);
  EXPECT_EQ(*chosen->id(), "null:default");
}

TEST(NullHost, BuildsOnlyWithinItsRange) {
  auto device = make_null_host()->default_device();
  const auto nothing = [](std::span<float>, std::uint16_t) {};
  // Each config lies just outside the range: one and six channels against the fixed two, and 7999
  // Hz and 192001 Hz against 8000 to 192000. The two edges themselves must build below.
  for (const StreamConfig config : {StreamConfig{1, 48000}, StreamConfig{6, 48000},
                                    StreamConfig{2, 7999}, StreamConfig{2, 192001}}) {
    EXPECT_FALSE(device->build_stream(config, nothing, nullptr).ok())
        << config.channels << " ch " << config.sample_rate_hz << " Hz";
  }
  EXPECT_TRUE(device->build_stream({2, 8000}, nothing, nullptr).ok());
  EXPECT_TRUE(device->build_stream({2, 192000}, nothing, nullptr).ok());
}

// What the null thread's callbacks saw, guarded for the test's thread.
struct Calls {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  bool whole_stereo_frames = true;
  std::string thread_name;

  void record(std::span<float> samples, std::uint16_t channels) {
    // Thread names are at most 15 characters plus the terminator, so a zeroed 16-byte buffer holds
    // any of them.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    std::lock_guard lock(mutex);
    ++count;
    // The flag is sticky: a single call with other than two channels, an empty buffer or an odd
    // sample count clears it for the rest of the test.
    whole_stereo_frames = whole_stereo_frames && channels == 2 && !samples.empty() &&
                          samples.size() % 2 == 0;
    thread_name = name;
    changed.notify_all();
  }
  bool wait_for(int n) {
    std::unique_lock lock(mutex);
    // Returns false when fewer than n calls have arrived within kPatience.
    return changed.wait_for(lock, kPatience, [&] { return count >= n; });
  }
  int seen() {
    std::lock_guard lock(mutex);
    return count;
  }
};

TEST(NullHost, StreamCallsBackOnItsNamedThreadUntilDestroyed) {
  auto device = make_null_host()->default_device();
  Calls calls;
  auto built = device->build_stream(
      {2, 48000}, [&](std::span<float> samples, std::uint16_t channels) { calls.record(samples, channels); },
      [](const StreamError&) { ADD_FAILURE() << "a null stream is never lost"; });
  ASSERT_TRUE(built.ok());
  std::unique_ptr<Stream> stream = std::move(built).value();
  EXPECT_EQ(calls.seen(), 0);  // nothing runs before start

  ASSERT_TRUE(stream->start().ok());
  ASSERT_TRUE(stream->start().ok());  // a second start changes nothing
  // Waiting for three calls shows that the thread keeps calling back rather than firing once.
  ASSERT_TRUE(calls.wait_for(3));
  stream.reset();  // joins the thread: no call can follow
  const int after = calls.seen();
  {
    std::lock_guard lock(calls.mutex);
    EXPECT_TRUE(calls.whole_stereo_frames);
    EXPECT_EQ(calls.thread_name, "null-audio-out");
  }
  // Reading the count again after the checks shows that no callback came after reset returned.
  EXPECT_EQ(calls.seen(), after);
}

TEST(NullHost, StreamNeverStartedIsDestroyedCleanly) {
  auto device = make_null_host()->default_device();
  Calls calls;
  auto stream = device->build_stream(
      {2, 44100}, [&](std::span<float> samples, std::uint16_t channels) { calls.record(samples, channels); },
      nullptr);
  ASSERT_TRUE(stream.ok());
  // Destroys the stream held in the Result without ever starting it; the callback must never have
  // run.
  stream->reset();
  EXPECT_EQ(calls.seen(), 0);
}

}  // namespace
}  // namespace mirelon::engine::output
