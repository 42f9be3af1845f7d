// upload_put: a 200 MiB file of random bytes uploaded through the commands
// on the headless shell to the loopback HTTPS PUT sink, as the page does
// it: desktop_upload_begin, then the file read 1 MiB at a time, each chunk
// pushed with desktop_upload_chunk while desktop_upload_progress shows
// fewer than 16 queued, then desktop_upload_finish (200, every byte
// counted by the sink). Anchor, in the same run and to the same sink:
// curl --http1.1 -H "Expect:" -T <file> with the sink's CA and a resolve
// entry. Medians of 3 runs each, alternated.
//
// The peak RSS growth is the process's high-water mark over a run of ours
// less its RSS before it: the chunks in flight (at most 16 MiB) and the
// buffers of both ends of the connection, whatever the file's size.
//
// Last line: "upload_put: ratio <ours / curl> mb_per_s <ours> peak_rss_growth_mb <n> queue_bound_mb 16"
// (MB = 2^20 bytes).

#include <malloc.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/timed_command.h"
#include "commands/desktop/desktop_states.h"
#include "commands/dispatch/command_table.h"
#include "shell/headless/headless_shell.h"
#include "tests/support/http/put_sink.h"

namespace {

using namespace mirelon;

constexpr std::uint64_t kMiB = 1 << 20;
constexpr std::uint64_t kFileBytes = 200 * kMiB;
constexpr std::uint64_t kChunkBytes = kMiB;
constexpr std::uint64_t kQueueBound = 16;
constexpr int kRuns = 3;
const std::string kHost = "songs." + std::string(test::kSinkDomain);

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::optional<std::uint64_t> proc_status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(std::string_view(field).size()));
  }
  return std::nullopt;
}

// Starts a new high-water mark at the current RSS.
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

bool write_random_file(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  std::uint64_t state = 0x9e3779b97f4a7c15ULL;
  for (std::uint64_t written = 0; written < kFileBytes; written += kMiB) {
    for (std::uint64_t& word : block) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      word = state;
    }
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(kMiB));
  }
  return static_cast<bool>(out);
}

class Uploader {
 public:
  explicit Uploader(const test::PutSink& sink) {
    shell_.set_handler(commands::make_invoke_handler({}));
    account::UploadSettings settings;
    settings.transport.ca_file = sink.ca_file();
    settings.transport.resolve = {sink.resolve_entry(kHost)};
    shell_.states().manage(std::make_shared<commands::UploadRegistry>(std::string(test::kSinkDomain), settings));
  }

  // The time of one upload of the file, or none if it failed.
  std::optional<double> run(const std::string& path, const std::string& url) {
    std::ifstream file(path, std::ios::binary);
    const auto start = std::chrono::steady_clock::now();
    const std::string id = answer(shell_.invoke(
        "desktop_upload_begin", {{"url", url}, {"contentType", "audio/mp4"}, {"size", kFileBytes}}));
    if (id.empty() || id.front() == '!') return fail("begin", id);
    for (std::uint64_t pushed = 0; pushed < kFileBytes; pushed += kChunkBytes) {
      while (queued(id) >= kQueueBound) std::this_thread::sleep_for(std::chrono::microseconds(500));
      shell::Bytes chunk(kChunkBytes);
      file.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
      const std::string pushed_answer =
          answer(shell_.invoke_raw("desktop_upload_chunk", std::move(chunk), {{"x-upload-id", id}}));
      if (pushed_answer != "null") return fail("chunk", pushed_answer);
    }
    const std::string status = answer(shell_.invoke("desktop_upload_finish", {{"id", std::stoull(id)}}));
    if (status != "200") return fail("finish", status);
    return seconds_since(start);
  }

 private:
  // The answer's JSON text, or '!' and the error text.
  std::string answer(shell::headless::CallId call) {
    const std::optional<shell::headless::RecordedAnswer> recorded = shell_.recording().wait_answer(call);
    if (!recorded) return "!no answer";
    if (recorded->answer.kind == shell::AnswerKind::Error) return "!" + recorded->answer.text;
    return recorded->answer.text;
  }

  std::uint64_t queued(const std::string& id) {
    const std::string progress = answer(shell_.invoke("desktop_upload_progress", {{"id", std::stoull(id)}}));
    if (progress.empty() || progress.front() == '!') return 0;
    return nlohmann::json::parse(progress).at("queued").get<std::uint64_t>();
  }

  std::nullopt_t fail(const char* step, const std::string& text) {
    std::fprintf(stderr, "upload_put: %s: %s\n", step, text.c_str());
    return std::nullopt;
  }

  shell::headless::HeadlessShell shell_;
};

std::optional<double> run_curl(const test::PutSink& sink, const std::string& path, const std::string& url) {
  return bench::run_timed({"curl", "-q", "--silent", "--show-error", "--fail", "--http1.1", "-H", "Expect:", "-T", path,
                           "--cacert", sink.ca_file(), "--resolve", sink.resolve_entry(kHost), "-o", "/dev/null", url},
                          "upload_put");
}

// Whether the sink's newest request got every byte and was answered 200.
bool sink_counted_all(const test::PutSink& sink) {
  if (!sink.wait_for_ended(sink.connection_count())) return false;
  const std::vector<test::PutRequest> requests = sink.requests();
  return !requests.empty() && requests.back().body_bytes == kFileBytes && requests.back().extra_bytes == 0 &&
         requests.back().answered == 200;
}

}  // namespace

int main() {
  // The page's side of the upload allocates a fresh MiB for every chunk, as
  // a web view does for each body; a web view's allocator keeps and reuses
  // such buffers. glibc's defaults instead hand each freed chunk back to
  // the system and fault the next one in page by page, which on a virtual
  // machine costs more than the upload itself. Keep freed memory for reuse.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(32 * kMiB));
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(256 * kMiB));
  char path_template[] = "/tmp/mirelon-upload-put-XXXXXX";
  const int fd = ::mkstemp(path_template);
  if (fd < 0) return 1;
  ::close(fd);
  const std::string path = path_template;
  struct RemoveFile {
    std::string path;
    ~RemoveFile() { ::unlink(path.c_str()); }
  } remove_file{path};
  if (!write_random_file(path)) return 1;

  test::PutSink sink({.keep_bodies = false});
  const std::string url = sink.url(kHost, "/u/9f3/song.m4a?X-Signature=bench");
  Uploader uploader(sink);
  std::printf("upload_put: %llu MiB in %llu KiB chunks, at most %llu queued, %d runs each\n",
              static_cast<unsigned long long>(kFileBytes / kMiB), static_cast<unsigned long long>(kChunkBytes / 1024),
              static_cast<unsigned long long>(kQueueBound), kRuns);

  std::vector<double> ours;
  std::vector<double> curl;
  std::uint64_t peak_growth_kib = 0;
  for (int run = 0; run < kRuns; ++run) {
    const std::uint64_t rss_before = proc_status_kib("VmRSS:").value_or(0);
    reset_peak_rss();
    const std::optional<double> our_time = uploader.run(path, url);
    const std::uint64_t peak = proc_status_kib("VmHWM:").value_or(0);
    if (!our_time || !sink_counted_all(sink)) return 1;
    peak_growth_kib = std::max(peak_growth_kib, peak > rss_before ? peak - rss_before : 0);
    const std::optional<double> curl_time = run_curl(sink, path, url);
    if (!curl_time || !sink_counted_all(sink)) return 1;
    ours.push_back(*our_time);
    curl.push_back(*curl_time);
    std::printf("upload_put: run %d: ours %.3f s, curl %.3f s\n", run + 1, *our_time, *curl_time);
  }
  const double our_median = median(ours);
  const double curl_median = median(curl);
  std::printf("upload_put: medians: ours %.3f s, curl %.3f s\n", our_median, curl_median);
  std::printf("upload_put: ratio %.2f mb_per_s %.0f peak_rss_growth_mb %.0f queue_bound_mb %llu\n",
              our_median / curl_median, static_cast<double>(kFileBytes) / kMiB / our_median,
              static_cast<double>(peak_growth_kib) / 1024.0, static_cast<unsigned long long>(kQueueBound));
  return 0;
}
