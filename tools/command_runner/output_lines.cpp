#include "tools/command_runner/output_lines.h"

#include <algorithm>

#include <openssl/evp.h>

namespace mirelon::tools {
namespace {

// Texts from the engine may carry bytes that are not UTF-8 (a stem id, a
// header echoed in an error); they are written with U+FFFD in their place
// rather than lost.
std::string json_text(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string base64(std::span<const std::uint8_t> bytes) {
  std::string text;
  constexpr std::size_t kChunkBytes = 3 * 4096;  // whole groups of three per call
  for (std::size_t at = 0; at < bytes.size(); at += kChunkBytes) {
    const std::size_t count = std::min(kChunkBytes, bytes.size() - at);
    const std::size_t start = text.size();
    text.resize(start + 4 * ((count + 2) / 3) + 1);
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data() + start),
                                        bytes.data() + at, static_cast<int>(count));
    text.resize(start + static_cast<std::size_t>(written));
  }
  return text;
}

std::string answer_line(const nlohmann::json& id, const shell::Answer& answer) {
  std::string line = "{\"id\":" + json_text(id);
  switch (answer.kind) {
    case shell::AnswerKind::Json:
      line += ",\"ok\":" + answer.text;
      break;
    case shell::AnswerKind::Error:
      line += ",\"error\":" + json_text(answer.text);
      break;
    case shell::AnswerKind::Bytes:
      line += ",\"bytes\":\"" + base64(answer.bytes) + "\",\"length\":" + std::to_string(answer.bytes.size());
      break;
  }
  return line + "}";
}

std::string event_line(const shell::headless::RecordedEvent& event) {
  return "{\"event\":" + json_text(event.name) + ",\"payload\":" + event.text + "}";
}

std::string message_line(const shell::headless::RecordedMessage& message) {
  return "{\"channel\":" + std::to_string(message.channel) + ",\"message\":" + json_text(message.message) + "}";
}

std::string rejection_line(const nlohmann::json& id, std::size_t line_number, std::string_view text) {
  return "{\"id\":" + json_text(id) + ",\"line\":" + std::to_string(line_number) +
         ",\"error\":" + json_text(std::string(text)) + "}";
}

}  // namespace mirelon::tools
