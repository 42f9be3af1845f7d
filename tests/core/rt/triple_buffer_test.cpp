/*
 * Checks the triple buffer from make_triple_buffer. A writer fills slot() and publishes, and the
 * reader reads the newest published value. Before any publish it reads a zero Record, and it keeps
 * a value until the next publish. It must never see a mix of two writes.
 */
#include "core/rt/triple_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>

namespace mirelon::core {
namespace {

struct Record {
  std::array<std::uint64_t, 16> words{};
};

TEST(TripleBufferTest, ReadsZeroUntilPublishedThenTheNewestAndKeepsItUntilTheNext) {
  auto [writer, reader] = make_triple_buffer<Record>();
  EXPECT_FALSE(reader.has_new());
  EXPECT_EQ(reader.read().words[0], 0u);

  writer.slot().words[0] = 1;
  writer.publish();
  writer.slot().words[0] = 2;
  writer.publish();
  EXPECT_TRUE(reader.has_new());
  EXPECT_EQ(reader.read().words[0], 2u);  // the newest wins
  EXPECT_FALSE(reader.has_new());
  EXPECT_EQ(reader.read().words[0], 2u);  // nothing new: the same one again

  writer.slot().words[0] = 3;  // written but not published
  EXPECT_EQ(reader.read().words[0], 2u);
  writer.publish();
  EXPECT_EQ(reader.read().words[0], 3u);
}

TEST(TripleBufferTest, TheReaderAlwaysSeesAWholeValue) {
  auto [writer, reader] = make_triple_buffer<Record>();
  std::atomic<bool> done{false};
  std::thread writing([&writer = writer, &done] {
    for (std::uint64_t n = 1; n <= 100000; ++n) {
      writer.slot().words.fill(n);
      writer.publish();
    }
    done.store(true);
  });
  bool whole = true;
  std::uint64_t last = 0;
  bool ascending = true;
  while (!done.load()) {
    const Record& record = reader.read();
    // Each publish fills all 16 words with one number, so any word differing from the first means
    // a torn read.
    for (const std::uint64_t word : record.words) whole = whole && word == record.words[0];
    // Published numbers rise, so a read may skip some but must never go back.
    ascending = ascending && record.words[0] >= last;
    last = record.words[0];
  }
  writing.join();
  EXPECT_TRUE(whole);
  EXPECT_TRUE(ascending);
  // After the join, the last publish, 100000, is the newest.
  EXPECT_EQ(reader.read().words[0], 100000u);
}

}  // namespace
}  // namespace mirelon::core
