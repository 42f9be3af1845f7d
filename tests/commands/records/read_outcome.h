#pragma once
// Test helper: a table of JSON texts read as some type, each compared with
// "ok" or the exact failure text.

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "commands/records/json_read.h"

namespace mirelon::commands::records_test {

template <class T>
std::string read_outcome(const nlohmann::json& value) {
  auto read = read_json<T>(value);
  return read ? std::string("ok") : read.error().text;
}

// One row: the type to read (a read_outcome instantiation), the JSON text
// given, and "ok" or the exact failure text.
struct ReadCase {
  std::string (*outcome)(const nlohmann::json&);
  std::string_view json;
  std::string_view expected;
};

inline void check_cases(std::initializer_list<ReadCase> cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.outcome(nlohmann::json::parse(c.json)), c.expected) << "JSON: " << c.json;
  }
}

}  // namespace mirelon::commands::records_test
