#include "core/decode/fft_plan.h"

#include <fmt/format.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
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
constexpr double kPlanningTimeLimitSeconds = 0.25;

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
};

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
    fftwf_set_timelimit(kPlanningTimeLimitSeconds);
  }

  const bool estimate_only;

  std::mutex mutex;  // guards FFTW's planner, plan destruction, `cache` and `estimates`
  std::vector<CachedPlan> cache;
  std::vector<CostEstimate> estimates;
};

// Never destroyed: converters on worker threads may still hold plans while the
// process exits.
Planner& planner() {
  static Planner* const instance = new Planner;
  return *instance;
}

}  // namespace

void FftwPlanDestroy::operator()(fftwf_plan plan) const noexcept {
  std::lock_guard lock(planner().mutex);
  fftwf_destroy_plan(plan);
}

double estimated_fft_cost(std::size_t points) {
  constexpr double kImpossible = std::numeric_limits<double>::infinity();
  if (points == 0 || points > static_cast<std::size_t>(INT_MAX)) return kImpossible;
  Planner& shared = planner();
  std::lock_guard lock(shared.mutex);
  for (const CostEstimate& known : shared.estimates) {
    if (known.points == points) return known.cost;
  }
  // Planning by estimate neither touches nor keeps the arrays, but FFTW
  // still wants real ones of the right size.
  FftwBuffer<fftwf_complex> input = fftw_zeroed_buffer<fftwf_complex>(points);
  FftwBuffer<fftwf_complex> output = fftw_zeroed_buffer<fftwf_complex>(points);
  if (!input || !output) return kImpossible;
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(points), input.get(), output.get(),
                                      FFTW_FORWARD, FFTW_ESTIMATE);
  if (plan == nullptr) return kImpossible;
  const double cost = fftwf_estimate_cost(plan);
  fftwf_destroy_plan(plan);  // the lock is held already
  if (shared.estimates.size() < kCachedEstimateCount) shared.estimates.push_back({points, cost});
  return cost;
}

Result<ComplexFftPlan> ComplexFftPlan::make(std::size_t points, FftDirection direction,
                                            FftPlacement placement) {
  if (points == 0 || points > static_cast<std::size_t>(INT_MAX)) {
    return fail(fmt::format("no FFT of {} points", points));
  }
  const PlanKey key{points, direction, placement};
  Planner& shared = planner();
  std::lock_guard lock(shared.mutex);
  for (const CachedPlan& cached : shared.cache) {
    if (cached.key == key) return ComplexFftPlan(cached.plan, nullptr, points);
  }

  // Measuring runs transforms on these arrays; their fftwf_malloc alignment is
  // what every user's buffers will have as well.
  FftwBuffer<fftwf_complex> input = fftw_zeroed_buffer<fftwf_complex>(points);
  FftwBuffer<fftwf_complex> output;
  if (placement == FftPlacement::kOutOfPlace) output = fftw_zeroed_buffer<fftwf_complex>(points);
  if (!input || (placement == FftPlacement::kOutOfPlace && !output)) {
    return fail(fmt::format("cannot allocate an FFT of {} points", points));
  }
  // Measuring pays off only for a plan that stays for later conversions.
  const bool kept = points <= kMeasuredPlanMaxPoints && shared.cache.size() < kCachedPlanCount;
  const unsigned flags = kept && !shared.estimate_only ? FFTW_MEASURE : FFTW_ESTIMATE;
  const int sign = direction == FftDirection::kForward ? FFTW_FORWARD : FFTW_BACKWARD;
  fftwf_complex* out = output ? output.get() : input.get();
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(points), input.get(), out, sign, flags);
  if (plan == nullptr) return fail(fmt::format("FFTW cannot plan an FFT of {} points", points));

  if (kept) {
    shared.cache.push_back({key, plan});  // capacity reserved: never throws
    return ComplexFftPlan(plan, nullptr, points);
  }
  // The caller's own plan; its deleter takes the lock, which is released by
  // then: the plan is only destroyed once this function has returned.
  return ComplexFftPlan(plan, FftwPlanPtr(plan), points);
}

}  // namespace mirelon::core
