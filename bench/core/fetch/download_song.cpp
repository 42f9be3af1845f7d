// download_song: the 32 stems of a song, each the size of a 4-minute stem at
// 192 kbit/s, downloaded only (no cache, no decode) from a loopback server by
// W workers at once, each with one client built at its first download and
// reused, as the preparation workers do. Anchor, in the same run and against
// the same server: curl --parallel --parallel-max W over the same URLs into
// /dev/null. Prints the medians and, last, "download_song: ratio <ours / curl>".

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/timed_command.h"
#include "core/fetch/http_get_with_resume.h"
#include "core/prepare/processor_count.h"
#include "tests/support/http/http_server.h"

namespace {

using namespace mirelon;

constexpr std::size_t kStems = 32;
constexpr std::size_t kStemBytes = 240 * 192000 / 8;  // 4 minutes at 192 kbit/s
constexpr int kRuns = 7;

std::string stem_bytes(std::uint64_t seed) {
  std::string bytes(kStemBytes, '\0');
  std::uint64_t state = seed * 0x9e3779b97f4a7c15ULL + 1;
  for (char& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    byte = static_cast<char>(state);
  }
  return bytes;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::optional<double> run_ours(const std::vector<std::string>& urls, unsigned workers) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  core::CancelToken cancel;
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&] {
      std::optional<core::HttpClient> client;
      for (std::size_t i = next.fetch_add(1); i < urls.size(); i = next.fetch_add(1)) {
        if (!client) {
          auto built = core::build_http_client();
          if (!built) {
            std::fprintf(stderr, "download_song: %s\n", built.error().text.c_str());
            failed = true;
            return;
          }
          client.emplace(std::move(built).value());
        }
        auto bytes = core::http_get_with_resume(*client, urls[i], cancel);
        if (!bytes || bytes->size() != kStemBytes) {
          std::fprintf(stderr, "download_song: %s\n", bytes ? "short body" : bytes.error().text.c_str());
          failed = true;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  if (failed) return std::nullopt;
  return seconds_since(start);
}

std::optional<double> run_curl(const std::vector<std::string>& urls, unsigned workers) {
  std::vector<std::string> args = {"curl",   "-q",         "--silent",       "--no-progress-meter",  "--show-error",
                                   "--fail", "--parallel", "--parallel-max", std::to_string(workers)};
  for (const std::string& url : urls) {
    args.insert(args.end(), {"-o", "/dev/null", url});
  }
  return bench::run_timed(std::move(args), "download_song");
}

}  // namespace

int main() {
  const unsigned workers = static_cast<unsigned>(core::decode_worker_count());
  test::HttpServer server;
  std::vector<std::string> urls;
  for (std::size_t i = 0; i < kStems; ++i) {
    const std::string path = fmt::format("/song/stem-{:02}.m4a", i);
    server.serve(path, {.body = stem_bytes(i + 1)});
    urls.push_back(server.url(path + "?X-Signature=bench"));
  }
  std::printf("download_song: %zu stems of %zu bytes, %u workers, %d runs each\n", kStems, kStemBytes, workers,
              kRuns);

  // One round of each first, so that neither pays for cold pages alone.
  if (!run_ours(urls, workers) || !run_curl(urls, workers)) return 1;
  std::vector<double> ours;
  std::vector<double> curl;
  for (int run = 0; run < kRuns; ++run) {
    const auto our_time = run_ours(urls, workers);
    const auto curl_time = run_curl(urls, workers);
    if (!our_time || !curl_time) return 1;
    ours.push_back(*our_time);
    curl.push_back(*curl_time);
    std::printf("download_song: run %d: ours %.3f s, curl %.3f s\n", run + 1, *our_time, *curl_time);
  }
  const double our_median = median(ours);
  const double curl_median = median(curl);
  std::printf("download_song: medians: ours %.3f s (%.0f MB/s), curl %.3f s\n", our_median,
              static_cast<double>(kStems * kStemBytes) / our_median / 1e6, curl_median);
  std::printf("download_song: ratio %.2f\n", our_median / curl_median);
  return 0;
}
