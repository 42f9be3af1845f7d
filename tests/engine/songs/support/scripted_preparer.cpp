/*
 * Implements the scripted stem preparer: audio is parsed from "stem <seconds> <value>" text, and a
 * URL's bytes come from set_stem or default to one second of 0.25. prepare_stems records each call
 * under the mutex and takes the next queued gate and the pending failure; outside the lock it then
 * waits at the gate, checks cancel, and decodes the sources in job order while reporting progress.
 * prepare_stem records its rate and bytes, waits at its own gate, and fails for bytes registered
 * by break_stem. Once watch_frees has been called, the prepared audio and the compressed bytes it
 * reads are wrapped so that destroying them bumps the shared FreeCounts.
 */
#include "tests/engine/songs/support/scripted_preparer.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "core/base/saturate.h"
#include "engine/audio_engine/engine_lock.h"
#include "core/cache/stem_cache.h"
#include "shell/headless/recording.h"

namespace mirelon::test {
namespace {

// Counts one free, and counts it again under the lock when the freeing thread holds the engine
// lock; tests compare the two counts.
void count_free(FreeCounts& counts) {
  ++counts.freed;
  if (engine::engine_lock_held_here()) ++counts.under_engine_lock;
}

// Silent audio whose free is counted: a streamed source that never reads.
class WatchedFrames final : public core::StreamedFrames {
 public:
  WatchedFrames(std::uint64_t frames, std::uint32_t rate, std::shared_ptr<FreeCounts> counts)
      : StreamedFrames(frames, rate), counts_(std::move(counts)) {}
  // The free is counted in the destructor, on whichever thread destroys the object.
  ~WatchedFrames() override { count_free(*counts_); }

  // Fills the whole buffer with silence and answers out.size()/2 frames, because the buffer is
  // interleaved stereo: 512 floats are 256 frames.
  std::uint64_t load_chunk(std::uint64_t, std::span<float> out) const override {
    std::fill(out.begin(), out.end(), 0.0f);
    return out.size() / 2;
  }

 private:
  std::shared_ptr<FreeCounts> counts_;
};

}  // namespace

// std::to_string writes fixed notation ("1.500000"), which sscanf in scripted_pcm reads back.
std::string stem_text(double seconds, float value) {
  return "stem " + std::to_string(seconds) + " " + std::to_string(value);
}

std::vector<std::uint8_t> stem_bytes(double seconds, float value) {
  const std::string text = stem_text(seconds, value);
  return {text.begin(), text.end()};
}

core::Result<core::Ref<core::PcmSource>> scripted_pcm(std::span<const std::uint8_t> bytes, std::uint32_t rate) {
  const std::string text(bytes.begin(), bytes.end());
  double seconds = 0;
  float value = 0;
  // Text that does not give two numbers after "stem" fails with "not a stem".
  if (std::sscanf(text.c_str(), "stem %lf %f", &seconds, &value) != 2) return core::fail("not a stem");
  // Frames are seconds times rate: 1.5 s at 48000 Hz is 72000 frames, held as 144000 interleaved
  // samples of `value`.
  const auto frames = core::saturate_cast<std::uint64_t>(seconds * rate);
  return core::PcmSource::in_memory(std::vector<float>(2 * frames, value), rate);
}

bool PreparationGate::wait_until_entered() {
  std::unique_lock lock(mutex_);
  // Answers false if the preparation has not entered within kWaitLimit.
  return changed_.wait_for(lock, shell::headless::kWaitLimit, [&] { return entered_; });
}

void PreparationGate::release() {
  std::lock_guard lock(mutex_);
  // released_ stays true, so a release made before the preparing thread arrives lets it pass
  // without waiting.
  released_ = true;
  changed_.notify_all();
}

bool PreparationGate::saw_cancel() const {
  std::lock_guard lock(mutex_);
  return saw_cancel_;
}

void PreparationGate::enter_and_wait(const core::CancelToken* cancel) {
  std::unique_lock lock(mutex_);
  // Marks arrival and wakes wait_until_entered before blocking.
  entered_ = true;
  changed_.notify_all();
  // A test that forgets to let go fails on its own, without hanging.
  (void)changed_.wait_for(lock, shell::headless::kWaitLimit, [&] { return released_; });
  // The token is read after the wait, so a cancel raised while the preparation was held is seen;
  // prepare_stem passes null, which always records false.
  saw_cancel_ = cancel != nullptr && cancel->cancelled();
}

void ScriptedPreparer::set_stem(std::string_view url, double seconds, float value) {
  std::lock_guard lock(mutex_);
  // Stored under the URL's stem_cache_key, the same key bytes_of looks up.
  stems_[std::string(core::stem_cache_key(url))] = stem_bytes(seconds, value);
}

void ScriptedPreparer::watch_frees(std::shared_ptr<FreeCounts> counts) {
  std::lock_guard lock(mutex_);
  free_counts_ = std::move(counts);
}

core::Result<core::Ref<core::PcmSource>> ScriptedPreparer::pcm_of(std::span<const std::uint8_t> bytes,
                                                                  std::uint32_t rate) const {
  std::shared_ptr<FreeCounts> counts;
  {
    // Copies the counts pointer under the lock and then decodes without holding it.
    std::lock_guard lock(mutex_);
    counts = free_counts_;
  }
  auto pcm = scripted_pcm(bytes, rate);
  // Parse failures and unwatched preparers answer the in-memory audio directly; when watched, only
  // its frame count is kept, and silence is streamed whose destruction is counted.
  if (!pcm || counts == nullptr) return pcm;
  return core::PcmSource::streamed(std::make_unique<WatchedFrames>((*pcm)->frames(), rate, std::move(counts)));
}

core::Ref<core::StemSource> ScriptedPreparer::source_of(std::string_view url) const {
  // Unwatched, the script's bytes are handed over plainly.
  if (free_counts_ == nullptr) return core::StemSource::from_bytes(bytes_of(url));
  // The SharedBytes deleter owns these bytes; it counts the free and then deletes them.
  auto* bytes = new std::vector<std::uint8_t>(bytes_of(url));
  return core::StemSource::from_shared_bytes(
      core::SharedBytes(bytes, [counts = free_counts_](const std::vector<std::uint8_t>* freed) {
        count_free(*counts);
        delete freed;
      }));
}

void ScriptedPreparer::break_stem(std::string_view url) {
  std::lock_guard lock(mutex_);
  // Keeps the URL's current bytes rather than the URL, so prepare_stem matches by content; a later
  // set_stem for that URL gives bytes that are no longer broken.
  broken_.push_back(bytes_of(url));
}

std::shared_ptr<PreparationGate> ScriptedPreparer::hold_next_preparation() {
  auto gate = std::make_shared<PreparationGate>();
  std::lock_guard lock(mutex_);
  // Gates queue first in, first out, and each later prepare_stems call takes one.
  preparation_gates_.push_back(gate);
  return gate;
}

std::shared_ptr<PreparationGate> ScriptedPreparer::hold_next_stem() {
  auto gate = std::make_shared<PreparationGate>();
  std::lock_guard lock(mutex_);
  stem_gates_.push_back(gate);
  return gate;
}

void ScriptedPreparer::fail_next_preparation(core::Error failure) {
  std::lock_guard lock(mutex_);
  // Only one pending failure is kept; a second call replaces the first.
  failure_ = std::move(failure);
}

std::vector<ScriptedPreparer::Call> ScriptedPreparer::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::vector<std::uint32_t> ScriptedPreparer::stem_rates() const {
  std::lock_guard lock(mutex_);
  return stem_rates_;
}

std::vector<std::string> ScriptedPreparer::stem_texts() const {
  std::lock_guard lock(mutex_);
  return stem_texts_;
}

std::vector<std::uint8_t> ScriptedPreparer::bytes_of(std::string_view url) const {
  const auto found = stems_.find(core::stem_cache_key(url));
  // URLs with no scripted entry read as one second of 0.25.
  return found != stems_.end() ? found->second : stem_bytes(1.0, 0.25f);
}

core::PrepareStemsResult ScriptedPreparer::prepare_stems(std::span<const core::StemJob> jobs,
                                                         std::uint32_t output_rate, const core::CancelToken& cancel,
                                                         const core::PrepareProgress& progress,
                                                         const core::StemCache* /*cache*/) {
  std::shared_ptr<PreparationGate> gate;
  std::optional<core::Error> failure;
  std::vector<core::Ref<core::StemSource>> sources;
  {
    std::lock_guard lock(mutex_);
    // Records the URLs, the pushed flags and the sources under the lock; pushed bytes are used as
    // given, and others are read from the script.
    Call call{.rate = output_rate};
    for (const core::StemJob& job : jobs) {
      call.urls.push_back(job.url);
      call.pushed.push_back(static_cast<bool>(job.pushed));
      sources.push_back(job.pushed ? job.pushed : source_of(job.url));
    }
    calls_.push_back(std::move(call));
    if (!preparation_gates_.empty()) {
      gate = preparation_gates_.front();
      preparation_gates_.pop_front();
    }
    // Takes the pending failure, so it affects only this call.
    failure = std::exchange(failure_, std::nullopt);
  }
  // Waits outside the lock, so the test thread can query the preparer and release the gate
  // meanwhile.
  if (gate) gate->enter_and_wait(&cancel);
  // Cancel is checked before the scripted failure, so a call that was cancelled while held answers
  // "cancelled" even with a failure queued.
  if (cancel.cancelled()) return core::fail(core::cancelled_error());
  if (failure) return core::fail(*failure);

  std::vector<core::StemOutcome> outcomes;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    auto pcm = pcm_of(sources[i]->bytes(), output_rate);
    if (!pcm) {
      // Any stem that fails to parse fails the whole call with DecodeFailed and its stem_id, and
      // earlier outcomes are dropped.
      return core::fail(core::Error{pcm.error().text, core::ErrorCode::DecodeFailed, jobs[i].stem_id});
    }
    // Each outcome carries its job's index, which need not equal its position i.
    outcomes.push_back({sources[i], std::move(pcm).value(), jobs[i].index});
    // Progress counts from 1 up to the number of jobs after each stem.
    if (progress) progress(static_cast<std::uint32_t>(i + 1), static_cast<std::uint32_t>(jobs.size()));
  }
  return outcomes;
}

core::Result<core::Ref<core::PcmSource>> ScriptedPreparer::prepare_stem(std::span<const std::uint8_t> bytes,
                                                                        std::uint32_t output_rate) {
  std::shared_ptr<PreparationGate> gate;
  bool broken = false;
  {
    std::lock_guard lock(mutex_);
    stem_rates_.push_back(output_rate);
    stem_texts_.emplace_back(bytes.begin(), bytes.end());
    // The bytes count as broken when they equal any set registered by break_stem.
    broken = std::ranges::any_of(broken_, [&](const auto& b) { return std::ranges::equal(b, bytes); });
    if (!stem_gates_.empty()) {
      gate = stem_gates_.front();
      stem_gates_.pop_front();
    }
  }
  if (gate) gate->enter_and_wait(nullptr);
  // The gate comes before the broken check, so a held broken stem fails only after it is released.
  if (broken) return core::fail(core::ErrorCode::DecodeFailed, "Invalid data found when processing input");
  return pcm_of(bytes, output_rate);
}

}  // namespace mirelon::test
