#pragma once
// Writing a JSON value as the text the page receives. Every answer, event
// and channel message goes through here, so a value the writer refuses (a
// string that is not valid UTF-8) becomes an error with the writer's own
// text instead of an exception on some other thread.

#include <string>

#include <nlohmann/json.hpp>

#include "core/base/result.h"

namespace mirelon::shell {

// Any thread; never blocks. Compact JSON text; numbers that are not finite
// are written as null. Fails with the writer's text (for example
// "[json.exception.type_error.316] invalid UTF-8 byte at index 0: 0xFF").
core::Result<std::string> write_json(const nlohmann::json& value);
// The same for a value whose object keys keep the order they were written in.
core::Result<std::string> write_json(const nlohmann::ordered_json& value);

}  // namespace mirelon::shell
