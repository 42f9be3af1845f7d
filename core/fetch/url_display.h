#pragma once
// URLs as failure texts and diagnostics may show them.

#include <string>
#include <string_view>

namespace mirelon::core {

// `url` without its query string and without user information: signed stem
// URLs carry their credentials there, and neither belongs in a log line or
// an error shown to the user. Works on any text, parsable or not.
std::string url_for_display(std::string_view url);

}  // namespace mirelon::core
