/*
 * Turns one input line into a RunnerRequest. parse_request_line first checks nesting depth on the
 * raw text, then parses the JSON and hands the object to read_request, which validates the keys
 * and builds the body and headers. Once the id is known to be an integer or a text, every later
 * failure carries it; failures before that carry null. read_file and read_headers return plain
 * failures that read_request wraps with the id.
 */
#include "tools/command_runner/request_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <utility>

namespace mirelon::tools {
namespace {

using Json = nlohmann::json;

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Reads in 64 KiB chunks until a short read, then uses ferror to tell a read error from end of
// file. An empty file gives an empty raw body.
core::Result<shell::Bytes> read_file(const std::string& path) {
  FileHandle file(std::fopen(path.c_str(), "rb"));
  if (!file) return core::fail("cannot read bodyFile `" + path + "`: " + std::strerror(errno));
  shell::Bytes bytes;
  std::uint8_t buffer[65536];
  for (;;) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + got);
    if (got < sizeof buffer) break;
  }
  if (std::ferror(file.get()) != 0) {
    return core::fail("cannot read bodyFile `" + path + "`: " + std::strerror(errno));
  }
  return bytes;
}

// An object gives one header per key, in the order nlohmann::json iterates its keys, so a name
// appears at most once. An array keeps the given order and any duplicate names.
core::Result<shell::Headers> read_headers(const Json& value) {
  shell::Headers headers;
  if (value.is_object()) {
    for (const auto& [name, text] : value.items()) {
      if (!text.is_string()) return core::fail("header `" + name + "` must be a text");
      headers.add(name, text.get<std::string>());
    }
    return headers;
  }
  if (value.is_array()) {
    for (const Json& pair : value) {
      if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
        return core::fail("each header must be a [name, value] pair of texts");
      }
      headers.add(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    return headers;
  }
  return core::fail("headers must be an object or an array of [name, value] pairs");
}

core::Result<RunnerRequest, RequestLineError> read_request(Json& line) {
  const auto fail = [](Json id, std::string text) {
    return core::fail(RequestLineError{std::move(id), std::move(text)});
  };
  // Failures up to the id check report a null id, because there is no usable id to echo yet.
  if (!line.is_object()) return fail(nullptr, "a request must be a JSON object");
  const auto id = line.find("id");
  if (id == line.end()) return fail(nullptr, "missing key `id`");
  if (!id->is_number_integer() && !id->is_string()) return fail(nullptr, "`id` must be an integer or a text");
  for (const auto& [key, value] : line.items()) {
    if (key != "id" && key != "cmd" && key != "args" && key != "bodyFile" && key != "headers") {
      return fail(*id, "unknown key `" + key + "`");
    }
  }
  const auto cmd = line.find("cmd");
  if (cmd == line.end() || !cmd->is_string()) return fail(*id, "`cmd` must be a text");

  RunnerRequest request{*id, cmd->get<std::string>(), shell::Body(), shell::Headers()};
  // The arguments move into the body: a copy would recurse once per level.
  const auto args = line.find("args");
  const auto body_file = line.find("bodyFile");
  // `args` and `bodyFile` cannot both be given. With neither, the body stays a default
  // shell::Body.
  if (args != line.end() && body_file != line.end()) {
    return fail(*id, "give either `args` or `bodyFile`, not both");
  }
  // `line` is non-const, so the arguments are moved out of the parsed tree instead of being
  // copied.
  if (args != line.end()) request.body = shell::Body::json(std::move(*args));
  if (body_file != line.end()) {
    if (!body_file->is_string()) return fail(*id, "`bodyFile` must be a text");
    core::Result<shell::Bytes> bytes = read_file(body_file->get<std::string>());
    if (!bytes.ok()) return fail(*id, std::move(bytes).error().text);
    request.body = shell::Body::raw(std::move(bytes).value());
  }
  if (const auto headers = line.find("headers"); headers != line.end()) {
    core::Result<shell::Headers> read = read_headers(*headers);
    if (!read.ok()) return fail(*id, std::move(read).error().text);
    request.headers = std::move(read).value();
  }
  return request;
}

}  // namespace

core::Result<RunnerRequest, RequestLineError> parse_request_line(std::string_view line) {
  try {
    // The request object adds one level above its arguments.
    if (shell::json_nested_deeper_than(line, shell::kMaxJsonDepth + 1)) {
      return core::fail(RequestLineError{
          nullptr, "`args` nested deeper than " + std::to_string(shell::kMaxJsonDepth) + " levels"});
    }
    Json parsed;
    try {
      parsed = Json::parse(line);
    } catch (const Json::parse_error& error) {
      return core::fail(RequestLineError{nullptr, std::string("not JSON: ") + error.what()});
    }
    return read_request(parsed);
  } catch (const std::bad_alloc&) {
    return core::fail(RequestLineError{nullptr, "out of memory"});
  } catch (const std::exception& error) {
    return core::fail(RequestLineError{nullptr, error.what()});
  }
}

}  // namespace mirelon::tools
