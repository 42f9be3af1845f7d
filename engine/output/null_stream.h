#pragma once
// A stream of the null host: a thread that calls the data callback once per
// period of real time with a buffer it then discards.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/output/output.h"

namespace mirelon::engine::output {

class NullStream final : public Stream {
 public:
  // Any thread; never blocks. Allocates the period buffer; starts nothing.
  NullStream(const StreamConfig& config, DataCallback on_data);
  // Any thread; waits for the thread to finish its current period.
  ~NullStream() override;
  NullStream(const NullStream&) = delete;
  NullStream& operator=(const NullStream&) = delete;

  StreamId id() const override { return id_; }
  // Any thread; never blocks. Starts the paced thread; a second start does nothing.
  core::Status start() override;

 private:
  void run();

  const StreamId id_;
  const StreamConfig config_;
  DataCallback on_data_;
  std::vector<float> buffer_;
  std::mutex mutex_;
  std::condition_variable stop_requested_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace mirelon::engine::output
