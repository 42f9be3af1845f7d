#pragma once
// What a command call answers, as the backend carries it to the page.

#include <cstdint>
#include <string>

#include "shell/api/body.h"

namespace mirelon::shell {

enum class AnswerKind : std::uint8_t {
  Json,   // `text` holds the value written as JSON text
  Bytes,  // `bytes` holds the raw bytes (only native_get_mipmap answers so)
  Error,  // `text` holds the error text; the page receives it as a JSON string
};

struct Answer {
  AnswerKind kind = AnswerKind::Json;
  std::string text;
  Bytes bytes;

  static Answer json_text(std::string json) { return {AnswerKind::Json, std::move(json), {}}; }
  static Answer raw(Bytes bytes) { return {AnswerKind::Bytes, {}, std::move(bytes)}; }
  static Answer error(std::string text) { return {AnswerKind::Error, std::move(text), {}}; }

  friend bool operator==(const Answer&, const Answer&) = default;
};

}  // namespace mirelon::shell
