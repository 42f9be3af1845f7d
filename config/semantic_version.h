#pragma once
// Semantic versions (major.minor.patch, an optional pre-release after "-"
// and optional build metadata after "+"), ordered by their precedence.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace mirelon::config {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers
  std::vector<std::string> build;        // dot-separated identifiers

  // Any thread. Fails with "invalid version {}" for anything but a version:
  // numbers without leading zeros that fit 64 bits, non-empty identifiers
  // of ASCII letters, digits and "-", numeric pre-release identifiers
  // without leading zeros.
  static core::Result<SemanticVersion> parse(std::string_view text);

  std::string text() const;

  // Precedence: the numbers, then a pre-release before its release, then
  // the pre-release identifiers one by one (numeric ones as numbers and
  // before text ones, text ones in byte order; more of them after fewer).
  // Build metadata has no precedence; it only breaks ties, in byte order,
  // so that equal versions are the same text.
  friend std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b);
  friend bool operator==(const SemanticVersion&, const SemanticVersion&) = default;
};

// Any thread. Like <=>, without the build metadata's tie-break.
std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace mirelon::config
