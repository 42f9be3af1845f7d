// The decode gate: preparations running at once share its permits, and a
// preparation alone never waits at it.

#include <gtest/gtest.h>

#include <thread>

#include "core/prepare/processor_count.h"
#include "tests/core/prepare/prepare_fixture.h"

namespace mirelon::test {
namespace {

using core::StemJob;

// Jobs carry pushed bytes from stem_file(i), so they need no cache or download; the index i also
// picks the tone variant.
std::vector<StemJob> pushed_jobs(std::size_t count, std::string_view prefix) {
  std::vector<StemJob> jobs;
  for (std::size_t i = 0; i < count; ++i) {
    jobs.push_back({std::string(prefix) + std::to_string(i), "https://example.invalid/" + std::string(prefix) +
                                                                 std::to_string(i) + ".m4a",
                    i, core::StemSource::from_bytes(stem_file(i))});
  }
  return jobs;
}

TEST_F(PrepareTest, TwoPreparationsAtOnceDecodeNoMoreStemsThanTheGateHasPermits) {
  HoldingGateObserver observer;
  core::DecodeGate gate(2, &observer);
  const auto load = pushed_jobs(3, "load-");
  const auto prefetch = pushed_jobs(3, "prefetch-");
  // false means the progress callback only records calls and never blocks a worker.
  HeldProgress progress(false);

  // Seeded with a cancelled error so a run that never assigns its result reads as failed.
  core::PrepareStemsResult loaded = core::fail(core::cancelled_error());
  core::PrepareStemsResult prefetched = core::fail(core::cancelled_error());
  std::thread loader([&] { loaded = run(load, 2, progress.function(), &gate); });
  std::thread prefetcher([&] { prefetched = run(prefetch, 2, progress.function(), &gate); });

  // Four workers: two decode (held inside their permits), two wait.
  observer.wait_for(2, 2);
  EXPECT_EQ(observer.held(), 2u);
  // No stem has finished while both permit holders are parked in the observer.
  EXPECT_TRUE(progress.calls().empty());

  // One permit at a time: each stem that ends lets exactly one other in.
  for (std::size_t prepared = 1; prepared <= 6; ++prepared) {
    observer.release_one();
    progress.wait_for_calls(prepared);
    if (prepared <= 4) observer.wait_for(2);
  }
  loader.join();
  prefetcher.join();

  ASSERT_TRUE(loaded.ok());
  ASSERT_TRUE(prefetched.ok());
  // The peak active count reported by the gate never passed its 2 permits.
  EXPECT_EQ(observer.most_active(), 2u);
}

TEST_F(PrepareTest, APreparationAloneNeverWaitsAtTheGate) {
  HoldingGateObserver observer;
  core::DecodeGate gate(3, &observer);
  const auto jobs = pushed_jobs(6, "stem-");

  core::PrepareStemsResult result = core::fail(core::cancelled_error());
  // Three workers against three permits, so every worker gets a permit without calling waiting().
  std::thread loader([&] { result = run(jobs, 3, {}, &gate); });
  observer.wait_for(3);
  observer.release_all();
  loader.join();

  ASSERT_TRUE(result.ok());
  EXPECT_EQ(observer.waited(), 0u);
  EXPECT_EQ(observer.most_active(), 3u);
}

TEST(DecodeGate, TheProcessGateHasAPermitPerWorker) {
  EXPECT_EQ(core::DecodeGate::process_gate().permits(), core::decode_worker_count());
  // process_gate returns the same instance on every call.
  EXPECT_EQ(&core::DecodeGate::process_gate(), &core::DecodeGate::process_gate());
}

// Asking for zero permits still yields one.
TEST(DecodeGate, AGateHasAtLeastOnePermit) { EXPECT_EQ(core::DecodeGate(0).permits(), 1u); }

}  // namespace
}  // namespace mirelon::test
