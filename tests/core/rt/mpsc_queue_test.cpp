/*
 * Checks MpscQueue with a capacity of 512. It holds exactly that many in order and hands each item
 * still queued at destruction to the drop functor. With four producers pushing at once, it must
 * deliver every item with each producer's own order kept.
 */
#include "core/rt/mpsc_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace mirelon::core {
namespace {

struct Item {
  std::uint32_t producer = 0;
  std::uint32_t sequence = 0;
};

// CountDrops counts in this global, so tests reset it before use.
int g_dropped = 0;
struct CountDrops {
  void operator()(const Item&) const noexcept { ++g_dropped; }
};

using Queue = MpscQueue<Item, 512, CountDrops>;

TEST(MpscQueueTest, HoldsExactlyItsCapacityInOrderAndRefusesMore) {
  auto queue = std::make_unique<Queue>();
  for (std::uint32_t i = 0; i < 512; ++i) ASSERT_TRUE(queue->try_push({0, i}));
  EXPECT_FALSE(queue->try_push({0, 512}));  // the 513th waits for the consumer

  Item item;
  for (std::uint32_t i = 0; i < 512; ++i) {
    ASSERT_TRUE(queue->try_pop(item));
    EXPECT_EQ(item.sequence, i);
  }
  EXPECT_FALSE(queue->try_pop(item));
  // After a full lap the queue takes values again.
  EXPECT_TRUE(queue->try_push({0, 7}));
  ASSERT_TRUE(queue->try_pop(item));
  EXPECT_EQ(item.sequence, 7u);
}

TEST(MpscQueueTest, DropsWhatIsStillQueuedWhenDestroyed) {
  g_dropped = 0;
  {
    auto queue = std::make_unique<Queue>();
    for (std::uint32_t i = 0; i < 5; ++i) ASSERT_TRUE(queue->try_push({0, i}));
    Item item;
    ASSERT_TRUE(queue->try_pop(item));
  }
  // Five pushed and one popped, so the four left reach the drop functor on destruction.
  EXPECT_EQ(g_dropped, 4);
}

TEST(MpscQueueTest, ManyProducersLoseNothingAndKeepEachProducersOrder) {
  constexpr std::uint32_t kProducers = 4;
  constexpr std::uint32_t kPerProducer = 50000;
  auto queue = std::make_unique<Queue>();
  std::vector<std::thread> producers;
  for (std::uint32_t p = 0; p < kProducers; ++p) {
    producers.emplace_back([&queue, p] {
      for (std::uint32_t i = 0; i < kPerProducer;) {
        // A full queue refuses the push, so the producer yields and retries the same value.
        if (queue->try_push({p, i})) ++i;
        else std::this_thread::yield();
      }
    });
  }
  std::vector<std::uint32_t> next(kProducers, 0);
  std::uint32_t received = 0;
  bool in_order = true;
  while (received < kProducers * kPerProducer) {
    Item item;
    if (!queue->try_pop(item)) {
      std::this_thread::yield();
      continue;
    }
    // Only each producer's own sequence must rise by one; items from different producers may
    // interleave.
    in_order = in_order && item.sequence == next[item.producer];
    next[item.producer] = item.sequence + 1;
    ++received;
  }
  for (auto& producer : producers) producer.join();
  EXPECT_TRUE(in_order);
  // Every producer's last sequence seen is 49999, so next ends at kPerProducer.
  for (std::uint32_t p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer);
}

}  // namespace
}  // namespace mirelon::core
