#pragma once
// The records the native side sends back: command answers and the payloads
// of the engine's events, and their writers.
//
//   nlohmann::ordered_json write_json(const Record&)   the JSON object
//   std::string write_json_text(const Record&)         its compact text
//
// Keys are written in the order listed with each record; the front end's
// tests compare whole texts, so keep the value in an ordered_json (or its
// text) all the way out: converting it to a plain nlohmann::json re-sorts the
// keys. Writers never fail (apart from running out of memory): texts are
// written as valid UTF-8 and a non-finite double as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/records/json_write.h"

namespace mirelon::commands {

// Keys: id, name, maxChannels, defaultSampleRate, isDefault.
struct OutputDeviceInfo {
  std::string id;
  std::string name;
  std::uint16_t max_channels = 0;
  std::uint32_t default_sample_rate = 0;
  bool is_default = false;

  friend bool operator==(const OutputDeviceInfo&, const OutputDeviceInfo&) = default;
};

// Payload of "native-audio:position". Keys: positionSec (null when not
// finite), playing, jumps.
struct PositionEvent {
  double position_sec = 0.0;
  bool playing = false;
  std::uint64_t jumps = 0;

  friend bool operator==(const PositionEvent&, const PositionEvent&) = default;
};

// Payload of "native-audio:load-progress". Keys: songId, loaded, total.
struct LoadProgressEvent {
  std::string song_id;
  std::uint32_t loaded = 0;
  std::uint32_t total = 0;

  friend bool operator==(const LoadProgressEvent&, const LoadProgressEvent&) = default;
};

enum class EngineErrorKind : std::uint8_t {
  DeviceLost = 0,
  StreamOpenFailed = 1,
  DecodeFailed = 2,
  FetchFailed = 3,
  StorageFull = 4,
};

// "device-lost", "stream-open-failed", "decode-failed", "fetch-failed",
// "storage-full".
std::string_view engine_error_kind_text(EngineErrorKind kind);

// Payload of "native-audio:error". Keys: kind, message, stemId; stemId is
// left out entirely when the failure concerns no single stem.
struct EngineErrorEvent {
  EngineErrorKind kind = EngineErrorKind::DeviceLost;
  std::string message;
  std::optional<std::string> stem_id;

  friend bool operator==(const EngineErrorEvent&, const EngineErrorEvent&) = default;
};

// Answer of native_cache_stats. Keys: bytes, files, capBytes.
struct CacheStats {
  std::uint64_t bytes = 0;
  std::uint32_t files = 0;
  std::uint64_t cap_bytes = 0;

  friend bool operator==(const CacheStats&, const CacheStats&) = default;
};

// Answer of native_load_song. Keys: durationSec (null when not finite),
// extras (the extra channels' reserved stem ids, "__click__", "__cues__").
struct LoadSongResult {
  double duration_sec = 0.0;
  std::vector<std::string> extras;

  friend bool operator==(const LoadSongResult&, const LoadSongResult&) = default;
};

// Answer of native_prefetch_song. Key: complete.
struct PrefetchResult {
  bool complete = false;

  friend bool operator==(const PrefetchResult&, const PrefetchResult&) = default;
};

// Answer of desktop_upload_progress. Keys: sent, queued.
struct UploadProgress {
  std::uint64_t sent = 0;
  std::uint64_t queued = 0;

  friend bool operator==(const UploadProgress&, const UploadProgress&) = default;
};

// Any thread; never blocks.
nlohmann::ordered_json write_json(const OutputDeviceInfo& record);
nlohmann::ordered_json write_json(const std::vector<OutputDeviceInfo>& records);  // an array
nlohmann::ordered_json write_json(const PositionEvent& record);
nlohmann::ordered_json write_json(const LoadProgressEvent& record);
nlohmann::ordered_json write_json(const EngineErrorEvent& record);
nlohmann::ordered_json write_json(const CacheStats& record);
nlohmann::ordered_json write_json(const LoadSongResult& record);
nlohmann::ordered_json write_json(const PrefetchResult& record);
nlohmann::ordered_json write_json(const UploadProgress& record);

template <class Record>
std::string write_json_text(const Record& record) {
  return dump_json_text(write_json(record));
}

}  // namespace mirelon::commands
