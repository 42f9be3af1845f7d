#pragma once
// The lines the driver writes to standard error around the end of the
// page's web process: what the program printed between them is what it said
// about the page's end and its return.

#include <string_view>

namespace mirelon::test {

inline constexpr std::string_view kEndMarker = "mirelon-stand-in-driver: ending the web process";
inline constexpr std::string_view kBackMarker = "mirelon-stand-in-driver: the page is back";

}  // namespace mirelon::test
