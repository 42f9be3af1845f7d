/*
 * Checks SpscQueue with a capacity of 1024. It refuses the 1025th push and hands what is left at
 * destruction to the drop functor. It must also pass values from one producer thread to one
 * consumer in order.
 */
#include "core/rt/spsc_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <thread>

namespace mirelon::core {
namespace {

int g_spsc_dropped = 0;
struct CountSpscDrops {
  void operator()(const std::uint64_t&) const noexcept { ++g_spsc_dropped; }
};

using SpscTestQueue = SpscQueue<std::uint64_t, 1024, CountSpscDrops>;

TEST(SpscQueueTest, HoldsExactlyItsCapacityAndDropsTheRestOnDestruction) {
  g_spsc_dropped = 0;
  {
    auto queue = std::make_unique<SpscTestQueue>();
    for (std::uint64_t i = 0; i < 1024; ++i) ASSERT_TRUE(queue->try_push(i));
    EXPECT_FALSE(queue->try_push(1024));
    std::uint64_t value = 0;
    ASSERT_TRUE(queue->try_pop(value));
    EXPECT_EQ(value, 0u);
  }
  // 1024 pushed and one popped, so 1023 are dropped.
  EXPECT_EQ(g_spsc_dropped, 1023);
}

TEST(SpscQueueTest, OneProducerAndOneConsumerKeepOrder) {
  constexpr std::uint64_t kCount = 200000;
  auto queue = std::make_unique<SpscTestQueue>();
  std::thread producer([&queue] {
    for (std::uint64_t i = 0; i < kCount;) {
      if (queue->try_push(i)) ++i;
      else std::this_thread::yield();
    }
  });
  std::uint64_t expected = 0;
  bool in_order = true;
  while (expected < kCount) {
    std::uint64_t value = 0;
    if (!queue->try_pop(value)) {
      std::this_thread::yield();
      continue;
    }
    // Values are pushed as 0, 1, 2 and so on, so each popped one must equal the count popped so
    // far.
    in_order = in_order && value == expected;
    ++expected;
  }
  producer.join();
  EXPECT_TRUE(in_order);
}

}  // namespace
}  // namespace mirelon::core
