#include "core/decode/fft_plan.h"

#include <fmt/format.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace mirelon::core {
namespace {

// Plans kept for the life of the process, each measured once. A handful of
// rate pairs covers what a musician's stems use; the bound keeps odd rates
// from a hostile file from piling up plans. Once it is reached, further plans
// are planned by FFTW's estimate (at once) and belong to their converter.
constexpr std::size_t kCachedPlanCount = 32;
// Larger transforms (only for unusual rate pairs) are planned by estimate
// too: measuring candidates of a million points takes seconds, all of them
// under the process-wide lock.
constexpr std::size_t kMeasuredPlanMaxPoints = std::size_t{1} << 15;

// Measuring a size FFTW finds awkward can take seconds (rates a hostile file
// picks, or common rates on a slow machine). Past this, FFTW keeps the best
// plan it has found so far; a stem load never waits long for its plans.
constexpr double kQuickPlanningSeconds = 0.25;
// Measured and patient plans are searched off the loads' path (at engine
// start, in a process of their own) and only once per machine; the bound
// keeps a pathological size from searching for good. (FFTW's patient search
// for the usual sizes takes 5 to 25 s on a slow machine.)
constexpr double kThoroughPlanningSeconds = 120.0;

// A wisdom file longer than this is no file this program wrote (the wisdom
// of the few sizes in use takes a few kilobytes).
constexpr std::uintmax_t kMaxWisdomFileBytes = std::uintmax_t{1} << 20;

// Set to "estimate" (the test suites do) to plan every size at once by
// estimate: measured plans are faster but not different in what they compute
// beyond rounding, and measuring in each of hundreds of short test processes
// costs minutes.
constexpr char kPlanningEnvironmentVariable[] = "MIRELON_FFT_PLANNING";

bool plans_by_estimate_only() {
  const char* value = std::getenv(kPlanningEnvironmentVariable);
  return value != nullptr && std::strcmp(value, "estimate") == 0;
}

struct PlanKey {
  std::size_t points;
  FftDirection direction;
  FftPlacement placement;

  friend bool operator==(const PlanKey&, const PlanKey&) = default;
};

struct CachedPlan {
  PlanKey key;
  fftwf_plan plan;  // never destroyed
  FftPlanning planning;
};

unsigned fftw_flags(FftPlanning planning) {
  return planning == FftPlanning::kPatient ? FFTW_PATIENT : FFTW_MEASURE;
}

int fftw_sign(FftDirection direction) { return direction == FftDirection::kForward ? FFTW_FORWARD : FFTW_BACKWARD; }

struct CostEstimate {
  std::size_t points;
  double cost;
};

// Estimates are kept for this many sizes; the few rate pairs in use need
// a few dozen.
constexpr std::size_t kCachedEstimateCount = 256;

struct Planner {
  Planner() : estimate_only(plans_by_estimate_only()) {
    cache.reserve(kCachedPlanCount);
    estimates.reserve(kCachedEstimateCount);
  }

  // The best plan kept for `key` that was made at least as carefully as
  // `planning` asks; null when there is none. The cache lock is held.
  const CachedPlan* find(const PlanKey& key, FftPlanning planning) const {
    const CachedPlan* best = nullptr;
    for (const CachedPlan& cached : cache) {
      if (cached.key == key && cached.planning >= planning &&
          (best == nullptr || cached.planning > best->planning)) {
        best = &cached;
      }
    }
    return best;
  }

  const bool estimate_only;

  // Held while FFTW plans (a load's quick plan: a quarter of a second at
  // most; a plan from wisdom: milliseconds) and for everything else of
  // FFTW's that is not thread-safe: plan destruction, wisdom, and the fork
  // of a searching child. Taken before the cache lock, never after it.
  std::mutex fftw_mutex;
  std::optional<std::filesystem::path> wisdom_file;
  std::string wisdom_written;  // what the file was last written with

  // Held only to look up or add a plan or an estimate, so that a load whose
  // plans are made never waits for FFTW planning others.
  std::mutex cache_mutex;
  std::vector<CachedPlan> cache;
  std::vector<CostEstimate> estimates;
};

using FftwText = std::unique_ptr<char, decltype(&std::free)>;

// Everything FFTW knows, as its text; empty when memory ran out. The FFTW
// lock is held.
std::string exported_wisdom() {
  const FftwText text(fftwf_export_wisdom_to_string(), &std::free);
  return text ? std::string(text.get()) : std::string();
}

// Writes `text` under a temporary name beside `path` and renames it over
// `path`: a reader sees the old file or the new one, whole.
bool write_file_atomically(const std::filesystem::path& path, const std::string& text) {
  static std::atomic<std::uint64_t> counter{0};
  std::filesystem::path temporary = path;
  temporary += fmt::format(".{}-{}.tmp", getpid(), counter.fetch_add(1));
  std::FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  std::error_code error;
  if (written && closed) std::filesystem::rename(temporary, path, error);
  if (!written || !closed || error) {
    std::filesystem::remove(temporary, error);
    return false;
  }
  return true;
}

// Writes the wisdom file anew when FFTW knows more than it holds. The FFTW
// lock is held. A failed write (or memory running out) is tried again after
// the next measured plan.
void save_wisdom(Planner& shared) noexcept {
  if (!shared.wisdom_file) return;
  try {
    std::string text = exported_wisdom();
    if (text.empty() || text == shared.wisdom_written) return;
    if (write_file_atomically(*shared.wisdom_file, text)) shared.wisdom_written = std::move(text);
  } catch (const std::exception&) {
  }
}

// The file's bytes, or none when it cannot be read whole (or is too long to
// be wisdom).
std::optional<std::string> read_wisdom_text(const std::filesystem::path& path) {
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error || size > kMaxWisdomFileBytes) return std::nullopt;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return std::nullopt;
  std::string text(static_cast<std::size_t>(size), '\0');
  const bool read = std::fread(text.data(), 1, text.size(), file) == text.size() && std::fgetc(file) == EOF;
  std::fclose(file);
  if (!read) return std::nullopt;
  return text;
}

// Never destroyed: converters on worker threads may still hold plans while the
// process exits.
Planner& planner() {
  static Planner* const instance = new Planner;
  return *instance;
}

}  // namespace

void FftwPlanDestroy::operator()(fftwf_plan plan) const noexcept {
  std::lock_guard lock(planner().fftw_mutex);
  fftwf_destroy_plan(plan);
}

bool fft_plans_by_estimate_only() { return planner().estimate_only; }

bool keep_fft_plan_from_wisdom(const FftShape& shape, FftPlanning planning) {
  if (shape.points == 0 || shape.points > kMeasuredPlanMaxPoints) return false;
  const PlanKey key{shape.points, shape.direction, shape.placement};
  Planner& shared = planner();
  std::lock_guard lock(shared.fftw_mutex);
  {
    std::lock_guard cache_lock(shared.cache_mutex);
    if (shared.find(key, planning) != nullptr) return true;
    if (shared.cache.size() >= kCachedPlanCount) return false;
  }
  FftwBuffer<fftwf_complex> input = fftw_zeroed_buffer<fftwf_complex>(shape.points);
  FftwBuffer<fftwf_complex> output;
  if (shape.placement == FftPlacement::kOutOfPlace) output = fftw_zeroed_buffer<fftwf_complex>(shape.points);
  if (!input || (shape.placement == FftPlacement::kOutOfPlace && !output)) return false;
  // Without a time limit: wisdom a load's quick plan left of a search it cut
  // short must not stand in for the whole search.
  fftwf_set_timelimit(FFTW_NO_TIMELIMIT);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(shape.points), input.get(),
                                      output ? output.get() : input.get(), fftw_sign(shape.direction),
                                      fftw_flags(planning) | FFTW_WISDOM_ONLY);
  if (plan == nullptr) return false;
  std::lock_guard cache_lock(shared.cache_mutex);
  shared.cache.push_back({key, plan, planning});  // room checked above, under the FFTW lock
  return true;
}

bool adopt_fft_wisdom(const std::string& text) {
  Planner& shared = planner();
  std::lock_guard lock(shared.fftw_mutex);
  if (fftwf_import_wisdom_from_string(text.c_str()) == 0) return false;
  if (!shared.estimate_only) save_wisdom(shared);
  return true;
}

pid_t fork_with_fft_planner_whole() {
  std::lock_guard lock(planner().fftw_mutex);
  return ::fork();
}

std::string search_fft_wisdom(const FftShape& shape, FftPlanning planning) noexcept {
  if (shape.points == 0 || shape.points > static_cast<std::size_t>(INT_MAX)) return {};
  try {
    FftwBuffer<fftwf_complex> input = fftw_zeroed_buffer<fftwf_complex>(shape.points);
    FftwBuffer<fftwf_complex> output;
    if (shape.placement == FftPlacement::kOutOfPlace) output = fftw_zeroed_buffer<fftwf_complex>(shape.points);
    if (!input || (shape.placement == FftPlacement::kOutOfPlace && !output)) return {};
    fftwf_set_timelimit(kThoroughPlanningSeconds);
    fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(shape.points), input.get(),
                                        output ? output.get() : input.get(), fftw_sign(shape.direction),
                                        fftw_flags(planning));
    if (plan == nullptr) return {};
    fftwf_destroy_plan(plan);  // the searching process has no other planner
    return exported_wisdom();
  } catch (const std::exception&) {
    return {};
  }
}

double estimated_fft_cost(std::size_t points) {
  constexpr double kImpossible = std::numeric_limits<double>::infinity();
  if (points == 0 || points > static_cast<std::size_t>(INT_MAX)) return kImpossible;
  Planner& shared = planner();
  auto known_cost = [&]() -> std::optional<double> {
    std::lock_guard cache_lock(shared.cache_mutex);
    for (const CostEstimate& known : shared.estimates) {
      if (known.points == points) return known.cost;
    }
    return std::nullopt;
  };
  if (const auto cost = known_cost()) return *cost;
  std::lock_guard lock(shared.fftw_mutex);
  if (const auto cost = known_cost()) return *cost;  // estimated meanwhile
  // Planning by estimate neither touches nor keeps the arrays, but FFTW
  // still wants real ones of the right size.
  FftwBuffer<fftwf_complex> input = fftw_zeroed_buffer<fftwf_complex>(points);
  FftwBuffer<fftwf_complex> output = fftw_zeroed_buffer<fftwf_complex>(points);
  if (!input || !output) return kImpossible;
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(points), input.get(), output.get(),
                                      FFTW_FORWARD, FFTW_ESTIMATE);
  if (plan == nullptr) return kImpossible;
  const double cost = fftwf_estimate_cost(plan);
  fftwf_destroy_plan(plan);  // the FFTW lock is held already
  std::lock_guard cache_lock(shared.cache_mutex);
  if (shared.estimates.size() < kCachedEstimateCount) shared.estimates.push_back({points, cost});
  return cost;
}

FftWisdomFile use_fft_wisdom_file(const std::filesystem::path& path) {
  Planner& shared = planner();
  std::optional<std::string> text;
  try {
    text = read_wisdom_text(path);
  } catch (const std::exception&) {
    // Taken as a file that could not be read.
  }
  std::error_code error;
  const bool absent = !text && !std::filesystem::exists(path, error) && !error;
  std::lock_guard lock(shared.fftw_mutex);
  shared.wisdom_file = path;
  shared.wisdom_written.clear();
  if (absent) return FftWisdomFile::kAbsent;
  // FFTW takes wisdom whole or not at all: a text it refuses part of the way
  // through leaves what it knew before as it was.
  if (text && fftwf_import_wisdom_from_string(text->c_str()) != 0) {
    shared.wisdom_written = *text;
    return FftWisdomFile::kImported;
  }
  if (!shared.estimate_only) save_wisdom(shared);
  return FftWisdomFile::kReplaced;
}

Result<ComplexFftPlan> ComplexFftPlan::make(std::size_t points, FftDirection direction,
                                            FftPlacement placement, FftPlanning planning) {
  if (points == 0 || points > static_cast<std::size_t>(INT_MAX)) {
    return fail(fmt::format("no FFT of {} points", points));
  }
  const PlanKey key{points, direction, placement};
  Planner& shared = planner();
  auto cached = [&]() -> std::optional<ComplexFftPlan> {
    std::lock_guard cache_lock(shared.cache_mutex);
    if (const CachedPlan* found = shared.find(key, planning)) return ComplexFftPlan(found->plan, nullptr, points);
    return std::nullopt;
  };
  if (auto plan = cached()) return std::move(*plan);
  std::lock_guard lock(shared.fftw_mutex);
  if (auto plan = cached()) return std::move(*plan);  // planned meanwhile

  // Measuring runs transforms on these arrays; their fftwf_malloc alignment is
  // what every user's buffers will have as well.
  FftwBuffer<fftwf_complex> input = fftw_zeroed_buffer<fftwf_complex>(points);
  FftwBuffer<fftwf_complex> output;
  if (placement == FftPlacement::kOutOfPlace) output = fftw_zeroed_buffer<fftwf_complex>(points);
  if (!input || (placement == FftPlacement::kOutOfPlace && !output)) {
    return fail(ErrorCode::OutOfMemory, fmt::format("cannot allocate an FFT of {} points", points));
  }
  // Measuring pays off only for a plan that stays for later conversions.
  bool kept = points <= kMeasuredPlanMaxPoints;
  {
    std::lock_guard cache_lock(shared.cache_mutex);
    kept = kept && shared.cache.size() < kCachedPlanCount;
  }
  const bool measured = kept && !shared.estimate_only;
  const unsigned flags = measured ? fftw_flags(planning) : FFTW_ESTIMATE;
  const int sign = fftw_sign(direction);
  fftwf_complex* out = output ? output.get() : input.get();
  fftwf_set_timelimit(planning == FftPlanning::kQuick ? kQuickPlanningSeconds : kThoroughPlanningSeconds);
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(points), input.get(), out, sign, flags);
  if (plan == nullptr) return fail(fmt::format("FFTW cannot plan an FFT of {} points", points));

  if (kept) {
    {
      std::lock_guard cache_lock(shared.cache_mutex);
      shared.cache.push_back({key, plan, planning});  // capacity reserved: never throws
    }
    if (measured) save_wisdom(shared);
    return ComplexFftPlan(plan, nullptr, points);
  }
  // The caller's own plan; its deleter takes the FFTW lock, which is released
  // by then: the plan is only destroyed once this function has returned.
  return ComplexFftPlan(plan, FftwPlanPtr(plan), points);
}

}  // namespace mirelon::core
