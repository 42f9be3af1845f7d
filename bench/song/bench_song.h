#pragma once
// The benchmark song shared by prepare_song and load_song: 32 stems of four
// minutes (stereo AAC-LC, 44.1 kHz, 192 kbit/s) encoded once into a stem
// cache folder by a child process and kept between runs, and the anchor
// both measure against: the same cache files through the ffmpeg command line
// with soxr, W processes at a time.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace mirelon::bench {

inline constexpr std::size_t kSongStems = 32;
inline constexpr std::uint64_t kStemSeconds = 240;
inline constexpr std::uint32_t kStemRateHz = 44100;
inline constexpr std::uint32_t kOutputRateHz = 48000;
inline constexpr std::int64_t kStemBitRate = 192000;

using SteadyClock = std::chrono::steady_clock;

// The stem's URL, whose stable key names its cache file, and its id.
std::string stem_url(std::size_t stem);
std::string stem_id(std::size_t stem);

double seconds_since(SteadyClock::time_point start);
// The middle value (the upper middle of an even count); `values` not empty.
double median(std::vector<double> values);
std::filesystem::path own_executable();

// What one child process did: how it exited and its own resource usage.
struct ChildRun {
  bool ok = false;
  double seconds = 0;  // from its start to its end, as the parent saw it
  std::uint64_t peak_rss_bytes = 0;
  std::string output;  // its standard output, when kept
};

// Runs a program with no shell and waits for it. Its standard output is
// kept when `keep_output`; otherwise it goes to /dev/null with its errors.
ChildRun run_child(const std::vector<std::string>& args, bool keep_output);

// The child's work: encodes every stem into the stem cache at `folder` on
// all processors and stamps the folder. 0 on success; `program` prefixes
// its error lines.
int encode_song(const std::filesystem::path& folder, std::string_view program);

// The parent's step: unless `folder` holds the stamped song already, runs
// this executable with `encode_flag` and the folder (a child that calls
// encode_song), so that no process measured later has held the stems.
bool ensure_song_encoded(const std::filesystem::path& folder, std::string_view encode_flag,
                         std::string_view program);

// The command line of both benchmarks: [--cache-dir DIR] [--runs N] (at
// least 3 runs, 5 by default; the folder beside the executable unless
// given), and the child's --encode FOLDER.
struct SongBenchOptions {
  std::filesystem::path folder;
  int runs = 5;
};
// The options, or the exit code when the process is done: the child has
// encoded the song, or the usage was wrong (printed, 2).
std::variant<SongBenchOptions, int> song_bench_options(int argc, char** argv, std::string_view program);

// The stems' cache files, in stem order.
std::vector<std::filesystem::path> stem_files(const std::filesystem::path& folder);
// Reads every file once, so neither side pays for cold pages alone.
void warm_page_cache(const std::vector<std::filesystem::path>& files);

// The anchor: each file through ffmpeg with soxr to 48 kHz 32-bit float
// into /dev/null, `workers` processes at a time; its wall time, or none
// when a process failed.
std::optional<double> run_ffmpeg_song(const std::vector<std::filesystem::path>& files, std::size_t workers);

}  // namespace mirelon::bench
