/*
 * Turns the engine's and the upload's records into ordered JSON objects for the front end, and
 * maps each error kind to its text tag. Each writer builds an ordered_json and sets its keys one
 * after another, so insertion order is output order. Texts go through json_text, and doubles that
 * may be non-finite go through json_number_or_null. The vector writer reuses the single-record
 * writer for each element, and the header's write_json_text dumps any of these to compact text.
 */
#include "commands/records/answer_records.h"

namespace mirelon::commands {

// The switch lists each enumerator with no default branch, so a compiler can warn when a new kind
// has no text.
std::string_view engine_error_kind_text(EngineErrorKind kind) {
  switch (kind) {
    case EngineErrorKind::DeviceLost: return "device-lost";
    case EngineErrorKind::StreamOpenFailed: return "stream-open-failed";
    case EngineErrorKind::DecodeFailed: return "decode-failed";
    case EngineErrorKind::FetchFailed: return "fetch-failed";
    case EngineErrorKind::StorageFull: return "storage-full";
  }
  // Reached only by a value outside the listed enumerators, such as one cast from an integer; such
  // a value is reported as device-lost.
  return "device-lost";  // unreachable: every kind is listed above
}

// Each writer inserts its keys one by one: an ordered_json keeps insertion
// order, which is the key order the front end sees.

nlohmann::ordered_json write_json(const OutputDeviceInfo& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["id"] = json_text(record.id);
  out["name"] = json_text(record.name);
  out["maxChannels"] = record.max_channels;
  out["defaultSampleRate"] = record.default_sample_rate;
  out["isDefault"] = record.is_default;
  return out;
}

nlohmann::ordered_json write_json(const std::vector<OutputDeviceInfo>& records) {
  // The array is created before the loop, so an empty device list is written as [] and not as
  // null.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& record : records) out.push_back(write_json(record));
  return out;
}

nlohmann::ordered_json write_json(const PositionEvent& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["positionSec"] = json_number_or_null(record.position_sec);
  out["playing"] = record.playing;
  out["jumps"] = record.jumps;
  return out;
}

nlohmann::ordered_json write_json(const LoadProgressEvent& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["songId"] = json_text(record.song_id);
  out["loaded"] = record.loaded;
  out["total"] = record.total;
  return out;
}

nlohmann::ordered_json write_json(const EngineErrorEvent& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["kind"] = engine_error_kind_text(record.kind);
  out["message"] = json_text(record.message);
  // An absent stem_id leaves the key out instead of writing null, so a reader must test for the
  // key itself.
  if (record.stem_id) out["stemId"] = json_text(*record.stem_id);
  return out;
}

nlohmann::ordered_json write_json(const CacheStats& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["bytes"] = record.bytes;
  out["files"] = record.files;
  out["capBytes"] = record.cap_bytes;
  return out;
}

nlohmann::ordered_json write_json(const LoadSongResult& record) {
  // The extras array is built first but inserted after durationSec, which keeps the key order
  // durationSec, extras.
  nlohmann::ordered_json extras = nlohmann::ordered_json::array();
  for (const auto& id : record.extras) extras.push_back(json_text(id));
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["durationSec"] = json_number_or_null(record.duration_sec);
  out["extras"] = std::move(extras);
  return out;
}

nlohmann::ordered_json write_json(const PrefetchResult& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["complete"] = record.complete;
  return out;
}

nlohmann::ordered_json write_json(const UploadProgress& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sent"] = record.sent;
  out["queued"] = record.queued;
  return out;
}

}  // namespace mirelon::commands
