#pragma once
// The failure of one download: cancelled by the load's token, or failed with
// a text in the system's own words (it reaches the front end as is).

#include <string>
#include <utility>

namespace mirelon::core {

struct FetchError {
  enum class Kind { Cancelled, Failed };

  Kind kind = Kind::Failed;
  std::string text;  // empty when cancelled

  static FetchError cancelled() { return {Kind::Cancelled, {}}; }
  static FetchError failed(std::string text) { return {Kind::Failed, std::move(text)}; }

  friend bool operator==(const FetchError&, const FetchError&) = default;
};

// The one text of an allocation failure while a body arrives: a stem that
// does not fit in memory fails alone, never the process.
inline constexpr const char* kFetchOutOfMemoryText = "out of memory while downloading the stem";

}  // namespace mirelon::core
