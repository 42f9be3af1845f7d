#pragma once
// The writers of the records the native side sends back: command answers
// and the payloads of the engine's events (the engine's own records,
// engine/records/), and the desktop's upload progress.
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

#include "account/upload/upload_progress.h"
#include "commands/records/json_write.h"
#include "engine/records/engine_reports.h"
#include "engine/records/song_requests.h"

namespace mirelon::commands {

using engine::CacheStats;
using engine::EngineErrorEvent;
using engine::EngineErrorKind;
using engine::LoadProgressEvent;
using engine::LoadSongResult;
using engine::OutputDeviceInfo;
using engine::PositionEvent;
using engine::PrefetchResult;

// "device-lost", "stream-open-failed", "decode-failed", "fetch-failed",
// "storage-full".
std::string_view engine_error_kind_text(EngineErrorKind kind);

// Answer of desktop_upload_progress.
using account::UploadProgress;

// Any thread; never blocks. Keys in this order:
//   UploadProgress     sent, queued
//   OutputDeviceInfo   id, name, maxChannels, defaultSampleRate, isDefault
//   PositionEvent      positionSec (null when not finite), playing, jumps
//   LoadProgressEvent  songId, loaded, total
//   EngineErrorEvent   kind, message, stemId (left out entirely when the
//                      failure concerns no single stem)
//   CacheStats         bytes, files, capBytes
//   LoadSongResult     durationSec (null when not finite), extras
//   PrefetchResult     complete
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
