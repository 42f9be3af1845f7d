#pragma once
// Bounds how many stems decode at the same time across every preparation of
// the process (a load, a prefetch, a variant swap and a re-preparation may
// run at once). One pool alone never waits: it has at most as many workers
// as the gate has permits. Downloads and cache reads happen outside it.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace mirelon::core {

// Watches a gate from the threads that pass it; for instruments and tests.
// Called with no lock of the gate held.
class DecodeGateObserver {
 public:
  virtual ~DecodeGateObserver() = default;
  // The acquiring thread, when every permit is taken and it is about to wait.
  virtual void waiting() {}
  // The acquiring thread, holding its permit, with the permits now taken.
  // Blocking here holds the permit, as a long decode would.
  virtual void acquired(std::uint64_t active) { (void)active; }
};

class DecodeGate {
 public:
  // A gate of its own (tests, instruments) of `permits` permits, at least 1;
  // `observer` outlives the gate.
  explicit DecodeGate(std::uint64_t permits, DecodeGateObserver* observer = nullptr);
  DecodeGate(const DecodeGate&) = delete;
  DecodeGate& operator=(const DecodeGate&) = delete;

  // Any thread. The process's gate, made at its first use with
  // decode_worker_count() permits; it lives until the process ends.
  static DecodeGate& process_gate();

  // Any thread; may wait until a permit is free.
  void acquire();
  // Any thread holding a permit; never blocks for long. Wakes the waiters.
  void release();

  std::uint64_t permits() const noexcept { return permits_; }

  // A permit held for a scope: every path out of a decode gives it back.
  class Permit {
   public:
    explicit Permit(DecodeGate& gate) : gate_(gate) { gate_.acquire(); }
    ~Permit() { gate_.release(); }
    Permit(const Permit&) = delete;
    Permit& operator=(const Permit&) = delete;

   private:
    DecodeGate& gate_;
  };

 private:
  const std::uint64_t permits_;
  DecodeGateObserver* const observer_;
  std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t active_ = 0;
};

}  // namespace mirelon::core
