#pragma once
// A StemPreparer that prepares nothing real: a stem's compressed "file" is
// a short text naming its length and level ("stem 1.5 0.25": 1.5 seconds of
// 0.25 on both channels), and the prepared audio is that, at the rate asked.
// Pushed bytes are read the same way; a URL's stem is stem_text(URL's
// entry), or one second of 0.25 when none was given.
//
// A test holds a preparation where it stands until it lets it go
// (hold_next_preparation, hold_next_stem), makes one fail, and sees whether
// its cancel token was raised meanwhile: races between loads, prefetches,
// swaps and device changes run step by step, without sleeping.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/prepare/stem_job.h"
#include "engine/songs/stem_preparer.h"

namespace mirelon::test {

// Frees of the prepared audio and compressed stems a ScriptedPreparer made
// while it watched: how many there were, and how many the freeing thread
// made while it held the engine lock.
struct FreeCounts {
  std::atomic<int> freed{0};
  std::atomic<int> under_engine_lock{0};
};

// "stem <seconds> <value>", as text and as bytes.
std::string stem_text(double seconds, float value);
std::vector<std::uint8_t> stem_bytes(double seconds, float value);

// A point where one preparation waits until the test lets it go.
class PreparationGate {
 public:
  // Test thread; blocks until the preparation has reached the gate. False
  // after the wait limit.
  bool wait_until_entered();
  // Any thread. Lets it go on.
  void release();
  // Any thread. Whether the preparation's cancel token was raised when it
  // was let go (prepare_stems only).
  bool saw_cancel() const;

  // The preparing thread.
  void enter_and_wait(const core::CancelToken* cancel);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool entered_ = false;
  bool released_ = false;
  bool saw_cancel_ = false;
};

class ScriptedPreparer final : public engine::StemPreparer {
 public:
  // One call of prepare_stems as it was made.
  struct Call {
    std::vector<std::string> urls{};
    std::vector<bool> pushed{};  // per job: the page had pushed its bytes
    std::uint32_t rate = 0;
  };

  // Any thread. From now on the audio it prepares and the compressed stems
  // it reads (not those the page pushed) count their frees in `counts`;
  // the audio is then silent, streamed from nowhere.
  void watch_frees(std::shared_ptr<FreeCounts> counts);
  // Any thread. What the stem at `url` (its stable key) holds.
  void set_stem(std::string_view url, double seconds, float value);
  // Any thread. The stem at `url` prepares in prepare_stems but no longer in
  // prepare_stem ("Invalid data found when processing input"): bytes that
  // stopped decoding.
  void break_stem(std::string_view url);
  // The next prepare_stems call waits at the returned gate before it
  // prepares anything (and answers "cancelled" when its token was raised by
  // then); the next prepare_stem call likewise.
  std::shared_ptr<PreparationGate> hold_next_preparation();
  std::shared_ptr<PreparationGate> hold_next_stem();
  // The next prepare_stems call fails with this stem's failure.
  void fail_next_preparation(core::Error failure);

  std::vector<Call> calls() const;
  // prepare_stem calls so far: the rate and the bytes (as text) of each.
  std::vector<std::uint32_t> stem_rates() const;
  std::vector<std::string> stem_texts() const;

  core::PrepareStemsResult prepare_stems(std::span<const core::StemJob> jobs, std::uint32_t output_rate,
                                         const core::CancelToken& cancel, const core::PrepareProgress& progress,
                                         const core::StemCache* cache) override;
  core::Result<core::Ref<core::PcmSource>> prepare_stem(std::span<const std::uint8_t> bytes,
                                                        std::uint32_t output_rate) override;

 private:
  std::vector<std::uint8_t> bytes_of(std::string_view url) const;
  // The prepared audio of `bytes`, watched when watch_frees was called.
  core::Result<core::Ref<core::PcmSource>> pcm_of(std::span<const std::uint8_t> bytes, std::uint32_t rate) const;
  // Mutex held. The compressed stem at `url`, watched likewise.
  core::Ref<core::StemSource> source_of(std::string_view url) const;

  mutable std::mutex mutex_;
  std::map<std::string, std::vector<std::uint8_t>, std::less<>> stems_;
  std::deque<std::shared_ptr<PreparationGate>> preparation_gates_;
  std::deque<std::shared_ptr<PreparationGate>> stem_gates_;
  std::optional<core::Error> failure_;
  std::vector<Call> calls_;
  std::vector<std::uint32_t> stem_rates_;
  std::vector<std::string> stem_texts_;
  std::vector<std::vector<std::uint8_t>> broken_;
  std::shared_ptr<FreeCounts> free_counts_;
};

// The audio a stem text stands for at `rate`, or the failure text "not a
// stem" for anything else.
core::Result<core::Ref<core::PcmSource>> scripted_pcm(std::span<const std::uint8_t> bytes, std::uint32_t rate);

}  // namespace mirelon::test
