#pragma once
// One request line of the command runner's input, read into a call.
//
//   {"id":1,"cmd":"native_seek","args":{"seconds":1.5}}
//   {"id":"p","cmd":"native_push_stem_bytes","bodyFile":"/tmp/a.m4a",
//    "headers":{"x-stable-key":"https://host/a.m4a"}}
//
// "id" (an integer or a text) comes back with the call's answer; "cmd" is
// the command name, passed on as it is. The body is "args", any JSON value
// (an object of arguments; absent: the empty object), or "bodyFile", a file
// whose bytes are sent as a raw body. "headers" is an object of texts or,
// to keep their order and duplicates, an array of [name, value] pairs.

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "shell/api/body.h"
#include "shell/api/headers.h"

namespace mirelon::tools {

struct RunnerRequest {
  nlohmann::json id;
  std::string command;
  shell::Body body;
  shell::Headers headers;
};

// Why a line is no request: the text, and the line's id when it had a
// usable one (else null), so that a waiting client still hears of it.
struct RequestLineError {
  nlohmann::json id;
  std::string text;
};

// Reads one line (without its line break). Reads the body file when the
// line names one. Never throws.
core::Result<RunnerRequest, RequestLineError> parse_request_line(std::string_view line);

}  // namespace mirelon::tools
