// How fast a stem is prepared: a 4-minute stereo 44.1 kHz AAC-LC stem at 192
// kbit/s through decode_stem at 48 kHz into the in-memory sink, through
// decode_stem at its own rate (the decoding floor), and through the ffmpeg
// command line doing the same work with soxr, all in the same run; then the
// resampler's two quality figures. Medians of several runs; each kind runs
// once untimed first. The converter's FFT plans come from a wisdom file that
// a process of its own measured first, as on every start of the program but
// the first on a machine. The same two decodes into a sink that keeps nothing are shown as
// well: they leave out the cost of the stem's fresh memory, which some
// virtual machines make large.
//
// Last, first_over_repeat: in each of several fresh processes (this program
// run again with --first-decode), the first decode of a 22 s stem over a
// repeat of it, the median of those ratios. The first decode of a process
// pays for what is set up once per process. Each process first does what
// the engine does at start (plan_usual_conversions: the FFT wisdom file read
// and the usual conversions planned from it); one more process (--plan) has
// written that file before, as the engine's first start on a machine does.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bench/core/decode/aac_stem_encoder.h"
#include "core/base/cancel_token.h"
#include "core/decode/decode_stem.h"
#include "core/decode/usual_conversions.h"
#include "core/decode/fft_rate_converter.h"
#include "core/decode/sample_sink.h"
#include "tests/core/decode/resampler_quality.h"

extern char** environ;

namespace mirelon::bench {
namespace {

constexpr std::uint32_t kStemRateHz = 44100;
constexpr std::uint32_t kOutputRateHz = 48000;
constexpr std::uint64_t kStemSeconds = 240;
constexpr std::int64_t kStemBitRate = 192000;
constexpr int kRuns = 7;
constexpr std::uint64_t kShortStemSeconds = 22;
constexpr int kFreshProcesses = 5;
constexpr char kFirstDecodeFlag[] = "--first-decode";
constexpr char kPlanFlag[] = "--plan";

using Clock = std::chrono::steady_clock;

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Runs a command with no shell, its output and errors into /dev/null; answers
// whether it exited 0.
bool run_quietly(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return false;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs a command with no shell and answers what it wrote to standard output,
// or nothing when it failed.
std::optional<std::string> run_for_output(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(pipe_ends[1]);
  std::string output;
  if (spawned == 0) {
    char buffer[4096];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) output.append(buffer, got);
  }
  close(pipe_ends[0]);
  if (spawned != 0) return std::nullopt;
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return output;
}

// Seconds for one run of a command, or nothing when it failed.
std::optional<double> time_command(const std::vector<std::string>& args) {
  const auto start = Clock::now();
  if (!run_quietly(args)) return std::nullopt;
  return std::chrono::duration<double>(Clock::now() - start).count();
}

bool ffmpeg_has_soxr() {
  FILE* help = popen("ffmpeg -hide_banner -h filter=aresample 2>&1", "r");
  if (help == nullptr) return false;
  std::string text;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, help)) text.append(buffer, got);
  const bool found = pclose(help) == 0 && text.find("soxr") != std::string::npos;
  return found;
}

// A temporary file holding the stem for the ffmpeg command line; removed when done.
class TempFile {
 public:
  static core::Result<TempFile> write(const std::vector<std::uint8_t>& bytes) {
    std::string path = "/tmp/mirelon-decode-bench-XXXXXX.m4a";
    const int fd = mkstemps(path.data(), 4);
    if (fd < 0) return core::fail("cannot create a temporary file");
    TempFile file(path);
    const bool written =
        ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    ::close(fd);
    if (!written) return core::fail("cannot write " + path);
    return file;
  }
  TempFile(TempFile&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFile& operator=(TempFile&&) = delete;
  ~TempFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }

 private:
  explicit TempFile(std::string path) : path_(std::move(path)) {}
  std::string path_;
};

// Keeps nothing, as the ffmpeg command line writing into /dev/null.
class DiscardingSink final : public core::DecodeSink {
 public:
  core::Status reserve(std::uint64_t) override { return {}; }
  core::Status push(std::span<const float>) override { return {}; }
};

// Seconds for one decode into `sink`.
core::Result<double> time_decode(const std::vector<std::uint8_t>& bytes, std::uint32_t output_rate,
                                 core::DecodeSink& sink, std::uint64_t& frames) {
  core::CancelToken cancel;
  const auto start = Clock::now();
  auto decoded = core::decode_stem(bytes, output_rate, cancel, sink);
  const auto stop = Clock::now();
  if (!decoded) return core::fail("decode_stem: " + decoded.error().text);
  frames = decoded->frames;
  return std::chrono::duration<double>(stop - start).count();
}

// The first child of first_over_repeat: plans the usual conversions into the
// wisdom file, as the engine's first start on a machine does.
int plan(const char* wisdom) {
  core::plan_usual_conversions(wisdom);
  return std::filesystem::file_size(wisdom) > 0 ? 0 : 1;
}

// The other children of first_over_repeat: set up as at engine start,
// decodes the stem in `path` twice, as the first stem of a fresh process and
// again, and prints both times in seconds.
int first_decode(const char* path, const char* wisdom) {
  core::plan_usual_conversions(wisdom);
  std::vector<std::uint8_t> bytes;
  if (FILE* file = std::fopen(path, "rb")) {
    char buffer[65536];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, file)) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
  }
  if (bytes.empty()) return 1;
  double seconds[2];
  for (double& timed : seconds) {
    core::SampleSink sink;
    std::uint64_t frames = 0;
    auto decoded = time_decode(bytes, kOutputRateHz, sink, frames);
    if (!decoded) return 1;
    timed = *decoded;
  }
  fmt::print("{} {}\n", seconds[0], seconds[1]);
  return 0;
}

// The median over fresh processes of their first decode's time over their
// repeat's, or nothing when a process failed.
std::optional<double> first_over_repeat(const std::string& wisdom) {
  const auto music = generated_music(kStemRateHz, kStemRateHz * kShortStemSeconds);
  auto bytes = encode_m4a(music, kStemRateHz, kStemBitRate);
  if (!bytes) return std::nullopt;
  auto file = TempFile::write(*bytes);
  if (!file) return std::nullopt;
  std::vector<double> ratios, firsts;
  for (int run = 0; run < kFreshProcesses; ++run) {
    auto output = run_for_output({"/proc/self/exe", kFirstDecodeFlag, file->path(), wisdom});
    double first = 0.0, repeat = 0.0;
    if (!output || std::sscanf(output->c_str(), "%lf %lf", &first, &repeat) != 2 || repeat <= 0.0) {
      return std::nullopt;
    }
    ratios.push_back(first / repeat);
    firsts.push_back(first);
  }
  fmt::print("decode_stem: first decode of a {} s stem in a fresh process: {:.1f} ms median of {}\n",
             kShortStemSeconds, median(firsts) * 1e3, kFreshProcesses);
  return median(ratios);
}

int run() {
  if (!ffmpeg_has_soxr()) {
    std::fprintf(stderr, "decode_stem: the ffmpeg command line has no soxr resampler\n");
    return 1;
  }
  const auto music = generated_music(kStemRateHz, kStemRateHz * kStemSeconds);
  auto bytes = encode_m4a(music, kStemRateHz, kStemBitRate);
  if (!bytes) {
    std::fprintf(stderr, "decode_stem: %s\n", bytes.error().text.c_str());
    return 1;
  }
  auto file = TempFile::write(*bytes);
  if (!file) {
    std::fprintf(stderr, "decode_stem: %s\n", file.error().text.c_str());
    return 1;
  }
  fmt::print("decode_stem: stem of {} s, stereo {} Hz AAC-LC {} kbit/s, {:.1f} MB\n", kStemSeconds,
             kStemRateHz, kStemBitRate / 1000, static_cast<double>(bytes->size()) / 1e6);
  // As the program on every start but its first on a machine: the converter's
  // plans come from the wisdom that start measured.
  auto wisdom = TempFile::write({});
  if (!wisdom || !run_for_output({"/proc/self/exe", kPlanFlag, wisdom->path()})) {
    std::fprintf(stderr, "decode_stem: planning the usual conversions failed\n");
    return 1;
  }
  core::plan_usual_conversions(wisdom->path());

  const std::vector<std::string> input = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel",
                                          "error",  "-i",       file->path()};
  const std::vector<std::string> resample = {
      "-af", fmt::format("aresample={}:resampler=soxr", kOutputRateHz)};
  const std::vector<std::string> into_nothing = {"-f", "f32le", "-y", "/dev/null"};
  std::vector<std::string> ffmpeg_args = input;
  ffmpeg_args.insert(ffmpeg_args.end(), resample.begin(), resample.end());
  ffmpeg_args.insert(ffmpeg_args.end(), into_nothing.begin(), into_nothing.end());
  // The same without resampling: what soxr costs FFmpeg, for comparison.
  std::vector<std::string> ffmpeg_floor_args = input;
  ffmpeg_floor_args.insert(ffmpeg_floor_args.end(), into_nothing.begin(), into_nothing.end());

  std::vector<double> ours_resampled, ours_native, ffmpeg, ffmpeg_floor, discarded_resampled,
      discarded_native;
  std::uint64_t resampled_frames = 0, native_frames = 0;
  for (int run = 0; run <= kRuns; ++run) {
    core::SampleSink resampled_sink, native_sink;
    DiscardingSink discarding;
    auto resampled = time_decode(*bytes, kOutputRateHz, resampled_sink, resampled_frames);
    auto native = time_decode(*bytes, 0, native_sink, native_frames);
    auto resampled_discarded = time_decode(*bytes, kOutputRateHz, discarding, resampled_frames);
    auto native_discarded = time_decode(*bytes, 0, discarding, native_frames);
    for (const auto* timed : {&resampled, &native, &resampled_discarded, &native_discarded}) {
      if (!*timed) {
        std::fprintf(stderr, "%s\n", timed->error().text.c_str());
        return 1;
      }
    }
    auto ffmpeg_seconds = time_command(ffmpeg_args);
    auto ffmpeg_floor_seconds = time_command(ffmpeg_floor_args);
    if (!ffmpeg_seconds || !ffmpeg_floor_seconds) {
      std::fprintf(stderr, "decode_stem: the ffmpeg command line failed\n");
      return 1;
    }
    if (run == 0) continue;  // warm-up
    ours_resampled.push_back(*resampled);
    ours_native.push_back(*native);
    discarded_resampled.push_back(*resampled_discarded);
    discarded_native.push_back(*native_discarded);
    ffmpeg.push_back(*ffmpeg_seconds);
    ffmpeg_floor.push_back(*ffmpeg_floor_seconds);
  }

  const double ours_48k = median(ours_resampled);
  const double ours_own = median(ours_native);
  const double theirs = median(ffmpeg);
  fmt::print("decode_stem: ours at {} Hz: {:.1f} ms median of {} ({} frames)\n", kOutputRateHz,
             ours_48k * 1e3, kRuns, resampled_frames);
  fmt::print("decode_stem: ours at the source rate: {:.1f} ms median of {} ({} frames)\n",
             ours_own * 1e3, kRuns, native_frames);
  const double discarded_48k = median(discarded_resampled);
  const double discarded_own = median(discarded_native);
  fmt::print(
      "decode_stem: into a sink that keeps nothing: ours at {} Hz {:.1f} ms, at the source "
      "rate {:.1f} ms (ratio {:.3f}, resample overhead {:.3f})\n",
      kOutputRateHz, discarded_48k * 1e3, discarded_own * 1e3, discarded_48k / theirs,
      discarded_48k / discarded_own);
  fmt::print(
      "decode_stem: ffmpeg with soxr at {} Hz: {:.1f} ms median of {}; without resampling "
      "{:.1f} ms (resample overhead {:.3f})\n",
      kOutputRateHz, theirs * 1e3, kRuns, median(ffmpeg_floor) * 1e3,
      theirs / median(ffmpeg_floor));

  if (auto converter = core::FftRateConverter::create(kStemRateHz, kOutputRateHz)) {
    fmt::print(
        "decode_stem: converter blocks {} and {} frames, calls of {} and {} frames, transforms of "
        "{} and {} points\n",
        converter->blocks().input_frames, converter->blocks().output_frames, converter->input_frames(),
        converter->output_frames(), converter->input_points(), converter->output_points());
  }
  auto quality = test::measure_resampler_quality(10);
  if (!quality) {
    std::fprintf(stderr, "decode_stem: %s\n", quality.error().text.c_str());
    return 1;
  }
  const auto first_ratio = first_over_repeat(wisdom->path());
  if (!first_ratio) {
    std::fprintf(stderr, "decode_stem: a fresh process's decode failed\n");
    return 1;
  }
  fmt::print(
      "decode_stem: ratio {:.3f} resample_overhead {:.3f} thdn_db {:.1f} alias_db {:.1f} "
      "first_over_repeat {:.2f}\n",
      ours_48k / theirs, ours_48k / ours_own, quality->thd_plus_n_db, quality->alias_db,
      *first_ratio);
  return 0;
}

}  // namespace
}  // namespace mirelon::bench

int main(int argc, char** argv) {
  if (argc == 3 && std::string_view(argv[1]) == mirelon::bench::kPlanFlag) {
    return mirelon::bench::plan(argv[2]);
  }
  if (argc == 4 && std::string_view(argv[1]) == mirelon::bench::kFirstDecodeFlag) {
    return mirelon::bench::first_decode(argv[2], argv[3]);
  }
  return mirelon::bench::run();
}
