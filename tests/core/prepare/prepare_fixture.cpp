/*
 * Shared helpers for the prepare tests. Stem files are generated once per variant, and there are
 * byte/text conversions. HeldProgress and HoldingGateObserver park worker threads on a mutex and
 * condition variable until the test hands out tickets or releases them all. PrepareTest wires a
 * stem cache in its temp folder, its server, clock and cancel token into run_decode_workers, with
 * jobs built from url_of.
 */
#include "tests/core/prepare/prepare_fixture.h"

#include <stdlib.h>

#include <map>
#include <stdexcept>

#include "tests/support/audio/fixtures.h"

namespace mirelon::core {

void PrintTo(const Error& error, std::ostream* os) {
  // Indexed by the ErrorCode's integer value, so the names must stay in the enum's order.
  constexpr const char* kCodes[] = {"Failed",      "Cancelled",   "DecodeFailed",     "FetchFailed",  "StorageFull",
                                    "OutOfMemory", "DeviceLost",  "StreamOpenFailed", "ChannelClosed"};
  *os << "{\"" << error.text << "\", " << kCodes[static_cast<int>(error.code)];
  // stem_id is optional and printed only when set.
  if (error.stem_id) *os << ", " << *error.stem_id;
  *os << "}";
}

}  // namespace mirelon::core

namespace mirelon::test {

// Each variant is encoded once under the mutex and kept in a static map, whose nodes never move,
// so returned references stay valid and repeat calls reuse the bytes.
const Bytes& stem_file(std::size_t variant) {
  static std::mutex mutex;
  static std::map<std::size_t, Bytes> files;
  std::lock_guard lock(mutex);
  auto found = files.find(variant);
  if (found == files.end()) {
    // Variant 0 gives 220 Hz and variant 2 gives 660 Hz, so different variants encode to different
    // bytes.
    const double frequency_hz = 220.0 * static_cast<double>(variant + 1);
    found = files.emplace(variant, audio::m4a(audio::tone(stem_frames(variant), kStemRateHz, 2, frequency_hz)))
                .first;
  }
  return found->second;
}

// Variant 0 has 2205 frames and variant 9 has 22050.
std::uint64_t stem_frames(std::size_t variant) { return 2205 * (variant + 1); }

std::string text_of(const Bytes& bytes) { return {bytes.begin(), bytes.end()}; }
Bytes bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

core::PrepareProgress HeldProgress::function() {
  // Every call is recorded and broadcast first. When holding, the worker blocks until release_all,
  // or until release_one gives it a ticket, which it then spends.
  return [this](std::uint32_t prepared, std::uint32_t total) {
    std::unique_lock lock(mutex_);
    calls_.emplace_back(prepared, total);
    changed_.notify_all();
    if (!hold_) return;
    changed_.wait(lock, [this] { return released_ || tickets_ > 0; });
    if (!released_) --tickets_;
  };
}

void HeldProgress::wait_for_calls(std::size_t n) const {
  std::unique_lock lock(mutex_);
  // Counts calls from every run sharing this callback, not only one run.
  changed_.wait(lock, [&] { return calls_.size() >= n; });
}

void HeldProgress::release_one() {
  std::lock_guard lock(mutex_);
  ++tickets_;
  changed_.notify_all();
}

void HeldProgress::release_all() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> HeldProgress::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void HoldingGateObserver::waiting() {
  std::lock_guard lock(mutex_);
  ++waited_;
  changed_.notify_all();
}

void HoldingGateObserver::acquired(std::uint64_t active) {
  // The action is copied under the lock but run outside it, on the worker's thread and before the
  // worker counts as held, so it can allocate or block without holding mutex_.
  std::function<void()> action;
  {
    std::lock_guard lock(mutex_);
    action = on_acquired_;
  }
  if (action) action();
  std::unique_lock lock(mutex_);
  most_active_ = std::max(most_active_, active);
  ++held_;
  changed_.notify_all();
  // The worker stays inside its permit until it is released; held_ drops only when it leaves.
  changed_.wait(lock, [this] { return released_ || tickets_ > 0; });
  if (!released_) --tickets_;
  --held_;
  changed_.notify_all();
}

void HoldingGateObserver::wait_for(std::size_t held, std::size_t waited) const {
  std::unique_lock lock(mutex_);
  // Both thresholds must hold; waited_ counts calls to waiting(), not threads currently waiting.
  changed_.wait(lock, [&] { return held_ >= held && waited_ >= waited; });
}

void HoldingGateObserver::release_one() {
  std::lock_guard lock(mutex_);
  ++tickets_;
  changed_.notify_all();
}

void HoldingGateObserver::release_all() {
  std::lock_guard lock(mutex_);
  released_ = true;
  changed_.notify_all();
}

std::size_t HoldingGateObserver::held() const {
  std::lock_guard lock(mutex_);
  return held_;
}

std::size_t HoldingGateObserver::waited() const {
  std::lock_guard lock(mutex_);
  return waited_;
}

std::uint64_t HoldingGateObserver::most_active() const {
  std::lock_guard lock(mutex_);
  return most_active_;
}

void HoldingGateObserver::on_acquired(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  on_acquired_ = std::move(action);
}

// The cache lives in a "stem-cache" subfolder of the fixture's temporary folder.
PrepareTest::PrepareTest() : cache(core::StemCache::create(folder.path() / "stem-cache")) {}

std::string PrepareTest::url_of(std::size_t index) const {
  return server.url("/s" + std::to_string(index) + ".m4a");
}

std::string PrepareTest::serve_stem(std::size_t index, std::size_t variant) {
  server.serve("/s" + std::to_string(index) + ".m4a", {.body = text_of(stem_file(variant))});
  return url_of(index);
}

std::vector<core::StemJob> PrepareTest::download_jobs(std::size_t count) const {
  std::vector<core::StemJob> jobs;
  // A null source means the bytes come from the cache or from the server at /s<i>.m4a.
  for (std::size_t i = 0; i < count; ++i) jobs.push_back({"stem-" + std::to_string(i), url_of(i), i, nullptr});
  return jobs;
}

core::DecodeWorkerOptions PrepareTest::options(std::size_t workers, core::DecodeGate* gate,
                                               core::Ref<core::PcmStore> store) {
  // The worker count, gate, HTTP timeout measured on the fixture clock, and PCM store, in that
  // order.
  return {workers, gate, {core::kHttpTimeout, &clock}, std::move(store)};
}

core::PrepareStemsResult PrepareTest::run(std::span<const core::StemJob> jobs, std::size_t workers,
                                          const core::PrepareProgress& progress, core::DecodeGate* gate) {
  // Every run shares the fixture's cancel token and cache.
  return core::run_decode_workers(jobs, kStemRateHz, cancel, progress, cache.get(), options(workers, gate));
}

core::PrepareStemsResult PrepareTest::run_without_cache(std::span<const core::StemJob> jobs,
                                                        std::size_t workers) {
  // Passes a null cache and no progress callback.
  return core::run_decode_workers(jobs, kStemRateHz, cancel, {}, nullptr, options(workers));
}

}  // namespace mirelon::test
