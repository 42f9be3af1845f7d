#pragma once
// The witness: a plain libpulse client, as simple as a player can be, that
// plays a period of audio over and over with the engine's buffer settings.
// Its mainloop thread runs at the priority it was born with and does nothing
// but copy the period into the server's requests.

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/base/result.h"
#include "engine/output/pulse_connection.h"
#include "engine/output/pulse_handles.h"

namespace mirelon::bench {

class WitnessPlayer {
 public:
  // Blocks (bounded) while it connects; plays from then on. `period` is
  // interleaved stereo 32-bit float at 48 kHz.
  static core::Result<std::unique_ptr<WitnessPlayer>> start(const std::string& sink_name, std::vector<float> period);
  ~WitnessPlayer();
  WitnessPlayer(const WitnessPlayer&) = delete;
  WitnessPlayer& operator=(const WitnessPlayer&) = delete;

 private:
  explicit WitnessPlayer(std::vector<float> period) : period_(std::move(period)) {}
  static void on_write(pa_stream* stream, std::size_t bytes, void* self);

  const std::vector<float> period_;
  std::size_t next_sample_ = 0;  // the mainloop thread's
  std::unique_ptr<engine::output::PulseConnection> connection_;
  engine::output::PulseStreamPtr stream_;
};

}  // namespace mirelon::bench
