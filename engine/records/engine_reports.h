#pragma once
// What the engine reports: output devices and the stem cache's figures as
// answers, and the events it sends while it runs (position, load progress,
// failures) with the interfaces they go through. The command layer
// implements the interfaces over the shell's events and channels; the JSON
// keys are in the comments.

#include <cstdint>
#include <optional>
#include <string>

#include "core/mixer/meter_snapshot.h"

namespace mirelon::engine {

// An output device as the page lists it.
struct OutputDeviceInfo {
  std::string id;                         // "id"
  std::string name;                       // "name"
  std::uint16_t max_channels = 0;         // "maxChannels"
  std::uint32_t default_sample_rate = 0;  // "defaultSampleRate"
  bool is_default = false;                // "isDefault"

  friend bool operator==(const OutputDeviceInfo&, const OutputDeviceInfo&) = default;
};

// The stem cache's contents and capacity.
struct CacheStats {
  std::uint64_t bytes = 0;      // "bytes"
  std::uint32_t files = 0;      // "files"
  std::uint64_t cap_bytes = 0;  // "capBytes"

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

// Where the transport is.
struct PositionEvent {
  double position_sec = 0.0;  // "positionSec"
  bool playing = false;       // "playing"
  std::uint64_t jumps = 0;    // "jumps"

  friend bool operator==(const PositionEvent&, const PositionEvent&) = default;
};

// What the transport does, as a media player on the desktop shows it.
enum class TransportState : std::uint8_t {
  Stopped = 0,  // at the start, or with no song to play
  Paused = 1,   // held where it was
  Playing = 2,
};

// Stems prepared so far of a song being loaded.
struct LoadProgressEvent {
  std::string song_id;       // "songId"
  std::uint32_t loaded = 0;  // "loaded"
  std::uint32_t total = 0;   // "total"

  friend bool operator==(const LoadProgressEvent&, const LoadProgressEvent&) = default;
};

// The kinds of failure the page is told about.
enum class EngineErrorKind : std::uint8_t {
  DeviceLost = 0,
  StreamOpenFailed = 1,
  DecodeFailed = 2,
  FetchFailed = 3,
  StorageFull = 4,
};

// A failure that no command answers: a lost device, a stream that did not
// open, a stem that did not download or decode.
struct EngineErrorEvent {
  EngineErrorKind kind = EngineErrorKind::DeviceLost;  // "kind"
  std::string message;                                 // "message"
  std::optional<std::string> stem_id;                  // "stemId", only when one stem failed

  friend bool operator==(const EngineErrorEvent&, const EngineErrorEvent&) = default;
};

// Where the engine's events go. Every method: any thread, never with the
// engine lock held; never blocks and never throws (an event that cannot be
// delivered is dropped: the engine only reports).
class EngineEvents {
 public:
  virtual ~EngineEvents() = default;

  virtual void position(const PositionEvent& event) = 0;
  virtual void load_progress(const LoadProgressEvent& event) = 0;
  virtual void error(const EngineErrorEvent& event) = 0;
  // The transport was put in `state`: by play, pause or stop, or stopped
  // because its song went (unloaded, faded out, replaced by a load). Said
  // again when it did not change; no page event.
  virtual void transport(TransportState state) = 0;
};

// Whether a meter sink's frames still reach anybody.
enum class MeterSinkState : std::uint8_t { Listening, Closed };

// Where the meter frames go while the page listens (native_start_meters).
class MeterSink {
 public:
  virtual ~MeterSink() = default;

  // The meter thread, under the meter locks; never blocks and never throws.
  // The newest snapshot, once per meter pass. Closed: no frame of this sink
  // will ever arrive again (its page has gone), so the engine drops the
  // sink and sends nothing until the next start_meters.
  virtual MeterSinkState send(const core::MeterSnapshot& snapshot) = 0;
};

}  // namespace mirelon::engine
