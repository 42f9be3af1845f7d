#pragma once
// The sign-in listener's two answers, byte for byte, written out here on
// their own so that a test compares what the browser got with what it must
// get, not with the constants the listener sends.

#include <string>

namespace mirelon::test {

inline const std::string kExpectedNoContentAnswer = "HTTP/1.1 204 No Content\r\n\r\n";

// No Content-Length: the closing of the connection ends the page.
inline const std::string kExpectedSignedInAnswer =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/html; charset=utf-8\r\n"
    "Connection: close\r\n"
    "\r\n"
    "<!doctype html>"
    "<html>"
    "<head>"
    "<meta charset=\"utf-8\">"
    "<title>Mirelon</title>"
    "<style>"
    "body{font-family:-apple-system,system-ui,sans-serif;background:#18181b;color:#fafafa;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0}"
    "div{text-align:center}"
    "h2{margin:0 0 .5rem}"
    "p{color:#a1a1aa}"
    "</style>"
    "</head>"
    "<body>"
    "<div>"
    "<h2>You're signed in</h2>"
    "<p>You can close this tab and return to Mirelon.</p>"
    "</div>"
    "</body>"
    "</html>";

}  // namespace mirelon::test
