/*
 * Checks that destroying a FakeHost stream on one thread waits for a pump callback already running
 * on another thread. The callback signals that it has entered, then blocks until it is released.
 * Meanwhile a second thread resets the stream, and the callback records whether that reset had
 * already finished.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "engine/output/fake_host.h"

namespace mirelon::engine::output {
namespace {

// The engine drops streams on its stream thread while a test pumps them from
// its own; the drop must wait for the callback it interrupts.
TEST(FakeHostThreaded, DestroyingAStreamWaitsForARunningPump) {
  FakeHost fake;
  fake.set_devices({{.device_id = "a", .name = "A"}});
  auto devices = fake.devices();
  ASSERT_TRUE(devices.ok());

  std::promise<void> entered;
  std::promise<void> release;
  auto released = release.get_future();
  std::atomic<bool> destroyed{false};
  std::atomic<bool> destroyed_while_running{false};
  auto built = (*devices)[0]->build_stream(
      {2, 48000},
      [&](std::span<float>, std::uint16_t) {
        entered.set_value();
        released.wait();
        destroyed_while_running = destroyed.load();
      },
      nullptr);
  ASSERT_TRUE(built.ok());
  std::unique_ptr<Stream> stream = std::move(built).value();
  ASSERT_TRUE(stream->start().ok());
  const StreamId id = stream->id();

  std::thread pumper([&] { EXPECT_TRUE(fake.pump(id, 16).ok()); });
  entered.get_future().wait();
  std::atomic<bool> destroyer_started{false};
  std::thread destroyer([&] {
    destroyer_started = true;
    stream.reset();
    destroyed = true;
  });
  while (!destroyer_started) std::this_thread::yield();
  release.set_value();
  pumper.join();
  destroyer.join();

  EXPECT_FALSE(destroyed_while_running);
  // After the stream is destroyed, its id no longer pumps.
  EXPECT_FALSE(fake.pump(id, 16).ok());
}

}  // namespace
}  // namespace mirelon::engine::output
