// The store and its readers under threads: writers of one identity racing
// to finish, slots filled while the render thread reads them, and decoding
// readers sharing one entry.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/store/pcm_store.h"
#include "tests/core/store/store_fixture.h"

namespace mirelon::core {
namespace {

using test::TempFolder;

// Four threads write one identity with the same samples. Every writer must finish with a source
// that reads back those samples, and the folder must end with a single .pcm entry.
TEST(StoreThreadedTest, WritersOfOneIdentityAllFinishOverOneFile) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  const auto samples = test::stereo_noise(9000, 1);
  constexpr int kWriters = 4;
  // Each slot starts as a failure, so a thread that returns early leaves it failing and the assert
  // below catches it.
  std::vector<Result<Ref<PcmSource>>> results(kWriters, fail("not run"));
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) {
    // i is copied into each thread, so each thread writes only its own results slot.
    writers.emplace_back([&, i] {
      auto writer = PcmStore::create_entry(store, test::identity_of(4));
      if (!writer) return;
      if (!(*writer)->push_samples(samples)) return;
      results[i] = PcmStore::finish_entry(store, std::move(writer).value());
    });
  }
  for (std::thread& writer : writers) writer.join();
  for (auto& result : results) {
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(test::load_all(**result), samples);
  }
  EXPECT_EQ(test::entries_in(folder.path()).size(), 1u);
  EXPECT_EQ(test::names_in(folder.path()).size(), 3u);  // entry, sidecar, "src"
}

// The entry spans three 32768-frame chunks. The slots are filled out of order, with slot numbers
// that differ from the chunk numbers, while another thread reads every 97th frame.
TEST(StoreThreadedTest, TheRenderThreadSeesSilenceOrTheWholeChunkWhileSlotsAreFilled) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  const auto samples = test::stereo_noise(3 * 32768, 2);
  auto source = test::write_entry(store, test::identity_of(2), samples);
  const StreamedPcm& reader = *streamed_pcm(*source);

  std::atomic<bool> filled{false};
  std::atomic<bool> wrong{false};
  std::atomic<std::uint64_t> hits_after_fill{0};
  std::thread render([&] {
    // The mixer's side: frames across the three chunks, over and over.
    bool done = false;
    while (!done) {
      // Read before the pass starts. Once it is true, every fill_slot call has already returned,
      // so that whole pass must match exactly.
      done = filled.load();
      for (std::uint64_t frame = 0; frame < 3 * 32768; frame += 97) {
        const StereoFrame got = source->frame_at(frame);
        const StereoFrame expected{samples[2 * frame], samples[2 * frame + 1]};
        if (got == expected) {
          if (done) hits_after_fill.fetch_add(1);
        } else if (done || got != StereoFrame{}) {
          wrong.store(true);
        }
      }
    }
  });
  ASSERT_TRUE(reader.fill_slot(1, 2));
  ASSERT_TRUE(reader.fill_slot(0, 0));
  ASSERT_TRUE(reader.fill_slot(2, 1));
  filled.store(true);
  render.join();
  EXPECT_FALSE(wrong.load());
  // Shows that the final pass ran and found filled frames.
  EXPECT_GT(hits_after_fill.load(), 0u);
}

// Two threads fill slot 0 with different chunks at once. Exactly one may win, and the slot must
// then hold that chunk's frames whole.
TEST(StoreThreadedTest, RacingFillsOfOneSlotLeaveOneChunkWhole) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  const auto samples = test::stereo_noise(2 * 32768, 3);
  auto source = test::write_entry(store, test::identity_of(3), samples);
  const StreamedPcm& reader = *streamed_pcm(*source);
  std::atomic<int> filled{0};
  std::thread a([&] { filled += reader.fill_slot(0, 0).ok() ? 1 : 0; });
  std::thread b([&] { filled += reader.fill_slot(0, 1).ok() ? 1 : 0; });
  a.join();
  b.join();
  EXPECT_EQ(filled.load(), 1);
  // Frame 10 lies in chunk 0. If slot 0 holds chunk 1, frame 10 is a miss and reads as silence, so
  // frame 32778 of chunk 1 is checked instead.
  const bool holds_first = source->frame_at(10) != StereoFrame{};
  const std::uint64_t frame = holds_first ? 10 : 32768 + 10;
  EXPECT_EQ(source->frame_at(frame), (StereoFrame{samples[2 * frame], samples[2 * frame + 1]}));
}

TEST(StoreThreadedTest, ReadersDecodeOneEntryAtTheSameTime) {
  TempFolder folder;
  auto store = test::make_store(folder.path());
  const auto samples = test::stereo_noise(50000, 5);
  auto source = test::write_entry(store, test::identity_of(5), samples);
  // A second source opened from the same stored entry, so both sources decode one file.
  auto second = PcmSource::streamed(store->lookup(test::identity_of(5)));
  std::vector<std::thread> readers;
  std::atomic<bool> wrong{false};
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&, i] {
      const PcmSource& mine = i % 2 == 0 ? *source : *second;
      for (int round = 0; round < 5; ++round) {
        // Starts never wrap: the largest, at i 3 and round 4, is 23757 + 12004 = 35761. Every
        // range therefore gets its full 3000 frames.
        const std::uint64_t start = static_cast<std::uint64_t>(i * 7919 + round * 3001) % 50000;
        std::vector<float> out(2 * 3000);
        const std::uint64_t frames = streamed_pcm(mine)->load_chunk(start, out);
        const std::uint64_t expected = std::min<std::uint64_t>(3000, 50000 - start);
        if (frames != expected) wrong = true;
        for (std::uint64_t k = 0; k < 2 * frames; ++k) {
          // Samples are interleaved, so output sample k must equal input sample 2 * start + k.
          if (out[k] != samples[2 * start + k]) wrong = true;
        }
      }
    });
  }
  for (std::thread& reader : readers) reader.join();
  EXPECT_FALSE(wrong.load());
}

TEST(StoreThreadedTest, LookupsClosesAndPrunesInterleaveSafely) {
  TempFolder folder;
  auto store = test::make_store(folder.path(), 1);  // every closed entry may go
  // Threads write, look up, read, close and prune four entries at once;
  // whatever a lookup finds must read whole.
  std::atomic<bool> wrong{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        // Threads share identities, with seeds cycling through 1 to 4. Every fifth round writes;
        // the other rounds look up.
        const auto seed = static_cast<std::uint32_t>((t + round) % 4 + 1);
        if (round % 5 == 0) {
          auto source = test::write_entry(store, test::identity_of(seed), test::stereo_noise(100, seed));
          if (test::load_all(*source) != test::stereo_noise(100, seed)) wrong = true;
        } else if (auto found = store->lookup(test::identity_of(seed))) {
          std::vector<float> out(200);
          if (found->load_chunk(0, out) != 100 || out != test::stereo_noise(100, seed)) wrong = true;
        }
        store->prune();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(wrong.load());
  // Every source and lookup result went out of scope inside the threads, so this last prune must
  // remove all entries.
  store->prune();
  EXPECT_TRUE(test::entries_in(folder.path()).empty());
}

}  // namespace
}  // namespace mirelon::core
