#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "core/base/diagnostics.h"
#include "engine/audio_engine/audio_engine.h"

namespace mirelon::engine {

void AudioEngine::start_meters(std::unique_ptr<MeterSink> sink) {
  std::lock_guard lock(meter_sink_mutex_);
  std::swap(meter_sink_, sink);
}  // the sink replaced goes after the lock

void AudioEngine::stop_meters() {
  std::unique_ptr<MeterSink> stopped;
  std::lock_guard lock(meter_sink_mutex_);
  std::swap(meter_sink_, stopped);
}

void AudioEngine::meter_thread() {
  while (!shutting_down_) {
    try {
      send_meter_frame();
    } catch (const std::exception& error) {
      core::diagnostic(fmt::format("[native-audio] meter pass failed: {}", error.what()));
    }
    clock_->sleep_for(kMeterInterval);
  }
}

void AudioEngine::send_meter_frame() {
  // A sink whose page has gone is let go here, after the locks.
  std::unique_ptr<MeterSink> closed;
  // The one place that nests the meter locks: sink first, reader second.
  std::lock_guard sink_lock(meter_sink_mutex_);
  if (!meter_sink_) return;
  std::lock_guard reader_lock(meter_reader_mutex_);
  if (!meter_reader_) return;
  // A frame on every pass: the newest snapshot, or again the one read last
  // time when the mixer published nothing since (also while no stream plays).
  if (meter_sink_->send(meter_reader_->read()) == MeterSinkState::Closed) std::swap(meter_sink_, closed);
}

}  // namespace mirelon::engine
