#pragma once
// Records a sink's monitor source as 32-bit float stereo at 48 kHz into
// memory, with the server's largest buffer (several seconds), so that a busy
// machine delays the recording without losing any of it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_handles.h"

namespace mirelon::test {

inline constexpr std::uint32_t kMonitorRateHz = 48000;
inline constexpr std::size_t kMonitorChannels = 2;

class MonitorRecorder {
 public:
  // Blocks (bounded) while it connects; records from then on, for about
  // `expected_seconds`, or longer.
  static core::Result<std::unique_ptr<MonitorRecorder>> start(const std::string& sink_name, double expected_seconds);
  ~MonitorRecorder();
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;

  // Stops recording and answers the samples, interleaved stereo.
  std::vector<float> finish();
  // Whether the stream left holes in the recording: it is then not to be
  // trusted.
  bool damaged() const { return hole_bytes_ > 0; }

 private:
  MonitorRecorder() = default;
  static void on_read(pa_stream* stream, std::size_t bytes, void* self);

  std::unique_ptr<engine::output::PulseConnection> connection_;
  engine::output::PulseStreamPtr stream_;
  // Written on the mainloop thread with its lock held.
  std::vector<float> samples_;
  std::uint64_t hole_bytes_ = 0;
};

}  // namespace mirelon::test
