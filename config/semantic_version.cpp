/*
 * Parses version text by cutting the build metadata at the first "+", then the pre-release at the
 * first "-" of what remains, then reading three dot-separated numbers. text() writes the parts
 * back in the same form. compare_precedence orders by the numbers and then the pre-release
 * identifiers, and operator<=> adds the build list as a last tie-break.
 */
#include "config/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace mirelon::config {
namespace {

bool is_numeric(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                  c == '-';
         });
}

// A number without leading zeros that fits 64 bits.
bool parse_number(std::string_view s, std::uint64_t& out) {
  // "0" passes but "01" fails; from_chars reports out of range past 2^64 - 1, so
  // "18446744073709551616" fails.
  if (!is_numeric(s) || (s.size() > 1 && s.front() == '0')) return false;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), out);
  return error == std::errc() && end == s.data() + s.size();
}

// An empty part fails is_identifier, so a leading, trailing or doubled dot rejects the whole list.
// Only pre-release numeric parts are held to no leading zeros: "+001" is accepted as build
// metadata, "-001" is not.
bool split_identifiers(std::string_view s, bool pre_release, std::vector<std::string>& out) {
  while (true) {
    const std::size_t dot = s.find('.');
    const std::string_view part = s.substr(0, dot);
    if (!is_identifier(part)) return false;
    std::uint64_t unused;
    if (pre_release && is_numeric(part) && !parse_number(part, unused)) return false;
    out.emplace_back(part);
    if (dot == std::string_view::npos) return true;
    s.remove_prefix(dot + 1);
  }
}

std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
  const bool a_numeric = is_numeric(a);
  const bool b_numeric = is_numeric(b);
  if (a_numeric && b_numeric) {
    // Numeric identifiers have no leading zeros: the longer is the larger.
    if (a.size() != b.size()) return a.size() <=> b.size();
    // With equal lengths, byte order of digits is numeric order: "19" is before "21".
    return a.compare(b) <=> 0;
  }
  // A numeric identifier ranks below any text one: "1" before "alpha".
  if (a_numeric != b_numeric) return a_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (const std::string& p : parts) {
    if (!out.empty()) out += '.';
    out += p;
  }
  return out;
}

}  // namespace

core::Result<SemanticVersion> SemanticVersion::parse(std::string_view text) {
  // The message carries the whole input, not the part that failed.
  auto invalid = [&] { return core::fail("invalid version " + std::string(text)); };
  SemanticVersion v;
  std::string_view rest = text;
  // The build is cut first because build identifiers may hold "-": for "1.0.0+b-7", searching for
  // "-" first would split inside the build.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    if (!split_identifiers(rest.substr(plus + 1), false, v.build)) return invalid();
    rest = rest.substr(0, plus);
  }
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    if (!split_identifiers(rest.substr(dash + 1), true, v.pre_release)) return invalid();
    rest = rest.substr(0, dash);
  }
  std::uint64_t* numbers[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const std::size_t dot = rest.find('.');
    if ((i < 2) == (dot == std::string_view::npos)) return invalid();
    if (!parse_number(rest.substr(0, dot), *numbers[i])) return invalid();
    rest = i < 2 ? rest.substr(dot + 1) : std::string_view();
  }
  return v;
}

std::string SemanticVersion::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) out += "-" + join(pre_release);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

std::strong_ordering compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // A release ranks above its own pre-releases: 1.0.0-rc.1 < 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // When every shared identifier is equal, the longer list ranks higher: 1.0.0-alpha <
  // 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

std::strong_ordering operator<=>(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto c = compare_precedence(a, b); c != 0) return c;
  return a.build <=> b.build;
}

}  // namespace mirelon::config
