#pragma once
// A browser for the sign-in tests: handed the sign-in page's address (as
// the sign-in's opener), it reads the callback address from desktop_auth
// and, from a thread of its own, visits the listener as scripted, keeping
// every answer it got. Its sockets never raise SIGPIPE.
//
//   FakeBrowser browser({{{request("/favicon.ico")}}, {{request("/cb?state=ab&code=1")}}});
//   LoopbackSignIn sign_in({.open_url = browser.opener(), ...});
//   ... sign_in.sign_in(...) ...
//   browser.answers();   // {204 answer, 200 page}

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/base/result.h"

namespace mirelon::test {

// One connection of the fake browser.
struct Visit {
  std::vector<std::string> writes;  // sent one after the other, 50 ms apart
  bool reset = false;               // after the writes, close with a reset, reading nothing
};

// "GET {target} HTTP/1.1" with a small head, as a browser sends it.
std::string browser_request(std::string_view target);

class FakeBrowser {
 public:
  // `visits` may name the state the sign-in page carries as "{state}".
  explicit FakeBrowser(std::vector<Visit> visits);
  ~FakeBrowser();
  FakeBrowser(const FakeBrowser&) = delete;
  FakeBrowser& operator=(const FakeBrowser&) = delete;

  // The sign-in's worker: starts the visits and returns at once. Fails
  // when the address has no loopback callback.
  core::Status open(std::string_view url);
  std::function<core::Status(std::string_view)> opener() {
    return [this](std::string_view url) { return open(url); };
  }

  // Once the visits are over (joins the thread). An answer that ended with
  // an error in place of a clean close ends in "(then an error)"; a visit
  // that reset shows "(reset)".
  std::vector<std::string> answers();
  // The address it was opened with, and the callback's port.
  std::string url() const;
  std::uint16_t port() const;

 private:
  void visit_all();
  std::string visit_once(const Visit& visit) const;

  std::vector<Visit> visits_;
  mutable std::mutex mutex_;
  std::string url_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::vector<std::string> answers_;
};

}  // namespace mirelon::test
