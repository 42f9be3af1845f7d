#pragma once
// The page bridge: a user script that the GTK backend adds at document
// start to the top frame of the application's own pages, giving them
// window.__MIRELON__ (calls, events, channels; README.md), and the wire
// form its calls take on the `mirelon` scheme. WebKit matches the script by
// address alone, so the script itself gives nothing to a top document that
// is not served as "text/html" (an SVG or XML file opened on its own).

#include <string_view>

namespace mirelon::shell::gtk {

inline constexpr std::string_view kScheme = "mirelon";
inline constexpr std::string_view kOrigin = "mirelon://localhost";
// A call: POST to this path followed by the command's name, percent-encoded.
inline constexpr std::string_view kCallPath = "/__mirelon_call__/";
// Request header: "json" (the body is the arguments as JSON text) or "raw".
inline constexpr std::string_view kBodyKindHeader = "x-mirelon-body";
// Answer header: "json", "bytes" or "error" (the body is the error text).
inline constexpr std::string_view kAnswerKindHeader = "x-mirelon-answer";
// The status of an error answer: the page's promise rejects with its text.
inline constexpr unsigned kErrorStatus = 422;

// The script text; it takes nothing from outside.
std::string_view bridge_script();

// The function body that delivers one batch: called with the arguments
// `kinds` (a text of one '0' per event and one '1' per channel message),
// `names` and `texts` (objects keyed "0", "1", ...), never spliced in.
inline constexpr std::string_view kDeliverBatchBody =
    "const d = window.__MIRELON_DELIVER__; if (d) d(kinds, names, texts);";

}  // namespace mirelon::shell::gtk
