#pragma once
// What the download tests share: a loopback server, a clock whose waits cost
// nothing, a cancel token, captured diagnostics and generated file bytes.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

#include "core/fetch/http_get_with_resume.h"
#include "tests/core/fetch/scripted_clock.h"
#include "tests/support/captured_diagnostics.h"
#include "tests/support/http/http_server.h"

namespace mirelon::core {

// Bytes that differ from their neighbours and, with another `salt`, at every
// offset: a splice of two versions, or a byte out of place, shows.
inline std::string numbered_bytes(std::size_t size, unsigned salt = 0) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + (i >> 8) * 7 + salt * 0x5a) & 0xff);
  }
  return bytes;
}

inline std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

class DownloadTest : public ::testing::Test {
 protected:
  HttpClient make_client(std::chrono::milliseconds timeout = kHttpTimeout) {
    auto built = build_http_client({timeout, &clock});
    if (!built.ok()) {
      ADD_FAILURE() << built.error().text;
      std::abort();
    }
    return std::move(built).value();
  }

  Result<Bytes> download(std::string_view url, std::chrono::milliseconds timeout = kHttpTimeout) {
    HttpClient client = make_client(timeout);
    return http_get_with_resume(client, url, cancel);
  }

  // Downloads on a thread of its own and, each time the server reaches one
  // of the `stalls` it was scripted with, lets the client's timeout end the
  // stalled transfer.
  Result<Bytes> download_timing_out(std::string_view url, std::size_t stalls) {
    const std::size_t before = server.stall_count();
    Result<Bytes> result = fail("not run");
    std::thread downloader([&] { result = download(url); });
    for (std::size_t i = 1; i <= stalls; ++i) {
      server.wait_for_stalls(before + i);
      clock.time_out_transfer(kHttpTimeout);
    }
    downloader.join();
    clock.stand_still();
    return result;
  }

  // The failure text of a download that must fail.
  std::string failure_of(std::string_view url, std::chrono::milliseconds timeout = kHttpTimeout) {
    auto result = download(url, timeout);
    if (result.ok()) return "(succeeded)";
    if (result.error().code == ErrorCode::Cancelled) return "(cancelled)";
    return result.error().text;
  }

  std::vector<std::string> diagnostics() const { return captured_.lines(); }

  test::HttpServer server;
  test::ScriptedClock clock;
  CancelToken cancel;

 private:
  test::CapturedDiagnostics captured_;
};

}  // namespace mirelon::core
