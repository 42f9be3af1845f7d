#pragma once
// The records of stem preparation: one stem to prepare, its prepared result,
// and why a stem or a whole song could not be prepared.

#include <cstdint>
#include <string>
#include <utility>

#include "core/base/ref.h"
#include "core/cache/stem_source.h"
#include "core/mixer/pcm_source.h"

namespace mirelon::core {

// One stem of a song, as the engine asks for it (read-only here).
struct StemJob {
  std::string stem_id;
  std::string url;
  std::uint64_t index = 0;  // its place in the request: 0, 1, 2, ...
  // The bytes the front end pushed for the stem; null when none were.
  Ref<StemSource> pushed;
};

// One prepared stem: the compressed source it came from (kept so that it can
// be decoded again at another output rate) and its prepared audio.
struct StemOutcome {
  Ref<StemSource> source;
  Ref<PcmSource> pcm;
  std::uint64_t index = 0;  // its job's index
};

// Why one stem could not be prepared in memory (or, with a prepared-stem
// store, on disk).
struct PrepareError {
  enum class Kind {
    Cancelled,    // the cancel token was raised
    Failed,       // decoding, resampling or memory: the message says which
    StorageFull,  // neither the store nor memory can hold the stem
  };

  Kind kind = Kind::Failed;
  std::string message;  // empty when cancelled

  static PrepareError cancelled() { return {Kind::Cancelled, {}}; }
  static PrepareError failed(std::string message) { return {Kind::Failed, std::move(message)}; }
  static PrepareError storage_full(std::string message) { return {Kind::StorageFull, std::move(message)}; }

  friend bool operator==(const PrepareError&, const PrepareError&) = default;
};

// The stem that failed a song, for the engine's error event; the engine maps
// the kind to its own ("fetch-failed", "decode-failed", "storage-full").
struct StemFailure {
  enum class Kind {
    FetchFailed,   // the HTTP client could not be built, or the download failed
    DecodeFailed,  // PrepareError::Kind::Failed
    StorageFull,   // PrepareError::Kind::StorageFull
  };

  std::string stem_id;
  std::string message;
  Kind kind = Kind::DecodeFailed;

  friend bool operator==(const StemFailure&, const StemFailure&) = default;
};

// Why prepare_stems gives no song: cancelled, or the first stem that failed.
struct PrepareStemsError {
  enum class Kind { Cancelled, Failed };

  Kind kind = Kind::Cancelled;
  StemFailure failure;  // Failed only

  static PrepareStemsError cancelled() { return {}; }
  static PrepareStemsError failed(StemFailure failure) { return {Kind::Failed, std::move(failure)}; }

  bool is_cancelled() const noexcept { return kind == Kind::Cancelled; }

  friend bool operator==(const PrepareStemsError&, const PrepareStemsError&) = default;
};

}  // namespace mirelon::core
