#pragma once
// Desktop sign-in through the system browser: a listener on 127.0.0.1 with
// a port the system picks, the web service's sign-in page opened in the
// browser with the listener's callback address, and a wait until the
// browser, sent back by the web service, calls with the expected state and
// a hexadecimal code.
//
// One thread waits, in poll(), on the listener and on every connection
// whose request line is still arriving, so a connection that sends nothing
// holds up no other: each connection is read as its bytes come (at most
// kCallbackRequestBytes of them, for at most the read limit from its
// accept), then answered and closed. A connection that is not the callback
// gets "204 No Content" and the wait goes on. At most kHeldConnections wait
// at once; one more answers and closes the oldest. The deadline and the
// read limits are measured on the clock, looked at on every wake-up and at
// least every poll slice.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "account/sign_in.h"
#include "core/base/clock.h"
#include "core/base/result.h"

namespace mirelon::account {

inline constexpr std::chrono::milliseconds kSignInDeadline = std::chrono::seconds(300);
// Real time: the longest wait in poll() before the clock is looked at again.
inline constexpr std::chrono::milliseconds kSignInPollSlice{120};
// For the request line of one connection, from its accept.
inline constexpr std::chrono::milliseconds kCallbackReadLimit = std::chrono::seconds(5);
inline constexpr std::size_t kCallbackRequestBytes = 8192;
// Connections whose request line is still arriving, at most.
inline constexpr std::size_t kHeldConnections = 64;

inline constexpr std::string_view kSignInTimedOutText = "Sign-in timed out";

// The answers the browser gets, byte for byte.
inline constexpr std::string_view kNotTheCallbackAnswer = "HTTP/1.1 204 No Content\r\n\r\n";
// The page closes the connection to end its body: no Content-Length.
inline constexpr std::string_view kSignedInAnswer =
    "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nConnection: close\r\n\r\n"
    "<!doctype html><html><head><meta charset=\"utf-8\"><title>Mirelon</title><style>"
    "body{font-family:-apple-system,system-ui,sans-serif;background:#18181b;color:#fafafa;display:flex;"
    "align-items:center;justify-content:center;height:100vh;margin:0}div{text-align:center}"
    "h2{margin:0 0 .5rem}p{color:#a1a1aa}"
    "</style></head><body><div><h2>You're signed in</h2>"
    "<p>You can close this tab and return to Mirelon.</p></div></body></html>";

struct LoopbackSignInOptions {
  // Opens the sign-in page; null is open_in_browser (the system browser).
  // Tests give a fake browser. Its error text follows "could not open
  // browser: ".
  std::function<core::Status(std::string_view url)> open_url{};
  // Measures the deadline and the read limits; null is the system clock.
  std::shared_ptr<core::Clock> clock{};
  std::chrono::milliseconds deadline = kSignInDeadline;
  std::chrono::milliseconds poll_slice = kSignInPollSlice;
  // On the clock, per connection.
  std::chrono::milliseconds read_limit = kCallbackReadLimit;
};

class LoopbackSignIn final : public SignIn {
 public:
  explicit LoopbackSignIn(LoopbackSignInOptions options);

  // A blocking worker; blocks until a valid callback, the deadline (plus at
  // most one poll slice) or a failure. Answers the callback's code as sent
  // (not percent-decoded), or "could not start listener: {}", the system's
  // text alone (the listener's port or mode), "could not open browser: {}",
  // "listener error: {}" (accept or poll) or "Sign-in timed out". No text
  // holds anything of the sign-in page's address. The listener and every
  // connection are closed on every way out (connections still arriving,
  // unanswered); calls may run at once, each with its own listener.
  core::Result<std::string> sign_in(SignInRequest request) override;

 private:
  LoopbackSignInOptions options_;
};

}  // namespace mirelon::account
