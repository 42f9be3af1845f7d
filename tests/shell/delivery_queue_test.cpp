// The GTK backend's delivery queue with a fake main thread: every thread's
// messages arrive in its own order, nothing is lost, and one wake-up serves
// a whole batch.
#include "shell/gtk/delivery_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mirelon::shell::gtk {
namespace {

TEST(DeliveryQueue, ThreadsKeepTheirOrderAndOneWakeServesABatch) {
  std::mutex mutex;
  std::condition_variable woken;
  int wakes = 0;
  DeliveryQueue queue([&] {
    std::lock_guard lock(mutex);
    ++wakes;
    woken.notify_one();
  });
  constexpr int kThreads = 4;
  constexpr int kEach = 1000;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&queue, t] {
      for (int i = 0; i < kEach; ++i) {
        queue.push(Delivery{Delivery::Kind::Channel, 1, std::to_string(t), std::to_string(i)});
      }
    });
  }
  // The fake main thread: a batch per wake-up, until everything arrived.
  std::map<std::string, int> next;
  int received = 0;
  int batches = 0;
  int seen_wakes = 0;
  while (received < kThreads * kEach) {
    {
      std::unique_lock lock(mutex);
      ASSERT_TRUE(woken.wait_for(lock, std::chrono::seconds(60), [&] { return wakes > seen_wakes; }));
      seen_wakes = wakes;
    }
    const std::vector<Delivery> batch = queue.take_batch();
    if (!batch.empty()) ++batches;
    for (const Delivery& d : batch) {
      EXPECT_EQ(d.json_text, std::to_string(next[d.name]++)) << "thread " << d.name;
      ++received;
    }
  }
  for (std::thread& sender : senders) sender.join();
  EXPECT_TRUE(queue.take_batch().empty());
  // Never more wake-ups than batches taken (plus one that found the queue
  // already drained).
  EXPECT_LE(wakes, batches + 1);
}

TEST(DeliveryQueue, DroppingAnswersHowManyWentAndTheNextPushWakesAgain) {
  int wakes = 0;
  DeliveryQueue queue([&] { ++wakes; });
  EXPECT_EQ(queue.drop_all(), 0u);
  for (int i = 0; i < 5; ++i) queue.push(Delivery{Delivery::Kind::Event, 0, "native-audio:position", "{}"});
  queue.push(Delivery{Delivery::Kind::Channel, 3, "1", "[]"});
  EXPECT_EQ(wakes, 1);
  EXPECT_EQ(queue.drop_all(), 6u);
  EXPECT_TRUE(queue.take_batch().empty()) << "nothing dropped is delivered";
  queue.push(Delivery{Delivery::Kind::Event, 0, "media-control", "\"stop\""});
  EXPECT_EQ(wakes, 2) << "a push after the drop wakes the main thread";
  EXPECT_EQ(queue.drop_all(), 1u);
}

}  // namespace
}  // namespace mirelon::shell::gtk
