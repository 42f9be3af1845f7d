#pragma once
// The environment a test gives a child process: its own, with changes.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace mirelon::test {

// This process's environment with `changes` applied: "NAME=value" sets
// NAME (in place of an inherited value), a bare "NAME" removes it.
inline std::vector<std::string> environment_with(const std::vector<std::string>& changes) {
  const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view name = name_of(*entry);
    const bool changed = std::any_of(changes.begin(), changes.end(),
                                     [&](const std::string& change) { return name_of(change) == name; });
    if (!changed) out.emplace_back(*entry);
  }
  for (const std::string& change : changes) {
    if (change.find('=') != std::string::npos) out.push_back(change);
  }
  return out;
}

}  // namespace mirelon::test
