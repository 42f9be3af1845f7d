#include "engine/output/null_stream.h"

#include <pthread.h>

#include <chrono>
#include <span>
#include <string>
#include <system_error>

namespace mirelon::engine::output {
namespace {

// Short enough that positions and meters move as smoothly as on a sound card.
constexpr std::chrono::milliseconds kNullPeriod{10};
// After a stall this long (a suspended machine, a debugger) the thread starts
// afresh instead of rendering the missed periods in a burst.
constexpr std::chrono::milliseconds kNullMaxLag{200};

std::size_t period_frames(std::uint32_t sample_rate_hz) {
  const auto frames = static_cast<std::size_t>(sample_rate_hz) *
                      static_cast<std::size_t>(kNullPeriod.count()) / 1000;
  return frames == 0 ? 1 : frames;
}

}  // namespace

NullStream::NullStream(const StreamConfig& config, DataCallback on_data)
    : id_(next_stream_id()),
      config_(config),
      on_data_(std::move(on_data)),
      buffer_(period_frames(config.sample_rate_hz) * config.channels, 0.0F) {}

NullStream::~NullStream() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  stop_requested_.notify_all();
  if (thread_.joinable()) thread_.join();
}

core::Status NullStream::start() {
  if (thread_.joinable()) return {};
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error& e) {
    return core::fail(std::string("could not start the null output thread: ") + e.what());
  }
  return {};
}

void NullStream::run() {
  pthread_setname_np(pthread_self(), "null-audio-out");
  using Clock = std::chrono::steady_clock;
  const auto period = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(buffer_.size() / config_.channels) /
                                    static_cast<double>(config_.sample_rate_hz)));
  auto deadline = Clock::now();
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    lock.unlock();
    on_data_(std::span<float>(buffer_), config_.channels);
    lock.lock();
    deadline += period;
    const auto now = Clock::now();
    if (now - deadline > kNullMaxLag) deadline = now;
    stop_requested_.wait_until(lock, deadline, [this] { return stopping_; });
  }
}

}  // namespace mirelon::engine::output
