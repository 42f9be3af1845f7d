#pragma once
// What the preparation tests share: fixture stems encoded once per binary, a
// loopback server and a stem cache per test, and blocking fakes that hold
// workers at a point of their choosing (in the progress function, or inside
// a decode permit) until the test lets them go, so no race is left to
// timing.

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/cache/stem_cache.h"
#include "core/prepare/decode_gate.h"
#include "core/prepare/prepare_stems.h"
#include "tests/support/fake_clock.h"
#include "tests/support/http/http_server.h"
#include "tests/support/temp_folder.h"

namespace mirelon::core {

void PrintTo(const Error& error, std::ostream* os);

}  // namespace mirelon::core

namespace mirelon::test {

using Bytes = std::vector<std::uint8_t>;

// Fixture stems are kept at their own rate, so a prepared stem's frame count
// names the stem it came from.
inline constexpr std::uint32_t kStemRateHz = 44100;

// An M4A (AAC-LC) stem of its own length: stem_frames(variant) frames of
// a tone at 44.1 kHz. Encoded once per binary.
const Bytes& stem_file(std::size_t variant);
std::uint64_t stem_frames(std::size_t variant);
std::string text_of(const Bytes& bytes);
Bytes bytes_of(std::string_view text);

// A progress function that records every call and holds the calling worker
// until the test lets it go (or, unheld, just records).
class HeldProgress {
 public:
  explicit HeldProgress(bool hold = true) : hold_(hold) {}

  core::PrepareProgress function();

  // Test thread: blocks until `n` calls in all have been made.
  void wait_for_calls(std::size_t n) const;
  // Test thread: lets one held worker go on; they leave in no set order.
  void release_one();
  // Test thread: lets every worker go, now and later.
  void release_all();

  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls() const;

 private:
  const bool hold_;
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> calls_;
  std::size_t tickets_ = 0;
  bool released_ = false;
};

// Holds every thread that gets a decode permit, inside its permit, until the
// test lets it go; counts the threads that had to wait for a permit.
class HoldingGateObserver final : public core::DecodeGateObserver {
 public:
  void waiting() override;
  void acquired(std::uint64_t active) override;

  // Test thread: blocks until `held` threads hold their permits here at
  // once and `waited` threads in all have waited for one.
  void wait_for(std::size_t held, std::size_t waited = 0) const;
  void release_one();
  void release_all();

  std::size_t held() const;
  std::size_t waited() const;
  std::uint64_t most_active() const;

  // Runs on each holding thread before it is held (inside its permit).
  void on_acquired(std::function<void()> action);

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::size_t held_ = 0;
  std::size_t waited_ = 0;
  std::uint64_t most_active_ = 0;
  std::size_t tickets_ = 0;
  bool released_ = false;
  std::function<void()> on_acquired_;
};

// The workers' test: a loopback server, a cache of its own, a clock whose
// waits between download attempts return at once.
class PrepareTest : public ::testing::Test {
 protected:
  PrepareTest();

  // Serves stem `variant` at "/s{index}.m4a" and answers that URL.
  std::string serve_stem(std::size_t index, std::size_t variant);
  std::string url_of(std::size_t index) const;
  // `count` jobs "stem-{i}" for "/s{i}.m4a"; nothing pushed.
  std::vector<core::StemJob> download_jobs(std::size_t count) const;

  core::DecodeWorkerOptions options(std::size_t workers, core::DecodeGate* gate = nullptr,
                                    core::Ref<core::PcmStore> store = nullptr);
  core::PrepareStemsResult run(std::span<const core::StemJob> jobs, std::size_t workers,
                               const core::PrepareProgress& progress = {},
                               core::DecodeGate* gate = nullptr);
  core::PrepareStemsResult run_without_cache(std::span<const core::StemJob> jobs, std::size_t workers);

  bool cached(const std::string& url) const { return cache->has(url); }

  HttpServer server;
  FakeClock clock{true};
  core::CancelToken cancel;
  TempFolder folder;
  core::Ref<core::StemCache> cache;
};

}  // namespace mirelon::test
