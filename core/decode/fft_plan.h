#pragma once
// Complex FFT plans of one size, made once per size for the whole process.
// FFTW's planner is not thread-safe, so every plan is made (and destroyed)
// under one process-wide lock; a plan is then executed with FFTW's new-array
// functions on each user's own fftwf_malloc'd buffers, from any thread.
// Thorough searches (measured, patient) are left to a process of their own
// (fft_search_process.h), whose wisdom this one adopts: the lock is then
// held for milliseconds, never for a search.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>
#include <utility>

#include "core/base/result.h"
#include "core/decode/fftw_handles.h"

namespace mirelon::core {

enum class FftDirection { kForward, kBackward };

// Out of place: input and output are different buffers, and the input is left
// as it was. In place: the transform overwrites its one buffer.
enum class FftPlacement { kOutOfPlace, kInPlace };

// How carefully a plan is made, least first. Quick: what a stem load waits
// for, measured for at most a quarter of a second per size, after which FFTW
// keeps the best plan found so far (and its wisdom cannot replay that plan).
// Measured: to the end (a second or so per size), so that the wisdom holds
// the whole plan and later processes make it at once. Patient: FFTW's
// patient search, to the end (5 to 25 s per size on a slow machine); its
// transforms run faster still (a fifth, for the converter's usual sizes).
enum class FftPlanning { kQuick, kMeasured, kPatient };

// One transform: its size, its direction and where its output goes.
struct FftShape {
  std::size_t points = 0;
  FftDirection direction = FftDirection::kForward;
  FftPlacement placement = FftPlacement::kOutOfPlace;

  friend bool operator==(const FftShape&, const FftShape&) = default;
};

// What became of the wisdom file named to use_fft_wisdom_file.
enum class FftWisdomFile {
  kImported,  // its plans are known: sizes it holds are made without measuring
  kAbsent,    // none yet: the first measured plan writes it
  kReplaced,  // unreadable, or not wisdom this FFTW accepts whole: ignored and
              // overwritten with what this process knows
};

// Any thread; may block while another thread plans. Imports the FFTW wisdom
// kept in `path` (all of it or, when any of it is refused, none) and keeps
// the file from then on: after each plan measured, it is written anew with
// everything this process knows, under a temporary name and then renamed over
// the old one, under the planning lock. When planning is by estimate only
// (MIRELON_FFT_PLANNING=estimate), nothing is measured and nothing written.
// Throws std::bad_alloc when memory runs out (the file's text is read whole,
// up to 1 MiB).
FftWisdomFile use_fft_wisdom_file(const std::filesystem::path& path);

// Any thread; never blocks. Whether this process plans by estimate only
// (MIRELON_FFT_PLANNING=estimate): it then measures nothing and writes no
// wisdom.
bool fft_plans_by_estimate_only();

// Any thread; may wait while another thread plans, and holds the planning
// lock for milliseconds. Makes the plan of `shape` from FFTW's wisdom alone,
// as carefully as `planning` says (measured or patient), and keeps it for
// the process: later converters take it. Measures nothing. False when the
// wisdom holds no such plan, or no further plan can be kept.
bool keep_fft_plan_from_wisdom(const FftShape& shape, FftPlanning planning);

// Any thread; may wait while another thread plans, and holds the planning
// lock for milliseconds. Adds FFTW's wisdom `text` (what another process
// searched) to what this process knows, whole or not at all, and writes the
// wisdom file anew when there is one. False when FFTW refuses the text.
bool adopt_fft_wisdom(const std::string& text);

// Any thread; may wait while another thread plans. fork(), called while no
// thread of this process is inside FFTW's planner (the planning lock is
// held across it), so that a child finds the planner whole. Answers what
// fork() answers.
pid_t fork_with_fft_planner_whole();

// Only in a process whose one thread plans (a searching child): plans
// `shape` as `planning` says (measured or patient), to the end or for two
// minutes at most, without the planning lock, and answers everything FFTW
// then knows as its wisdom text; empty when the shape cannot be planned or
// memory runs out.
std::string search_fft_wisdom(const FftShape& shape, FftPlanning planning) noexcept;

// FFTW's own estimate of the work of one complex FFT of `points` points, in
// its arbitrary units: transforms of the same job can be compared by it (a
// size with large prime factors costs several times one of small factors).
// Infinite when no such transform can be planned. Any thread; may block while
// another thread plans; remembered per size.
double estimated_fft_cost(std::size_t points);

class ComplexFftPlan {
 public:
  // Any thread. A plan kept from before, made at least as carefully as
  // `planning` asks, comes at once; otherwise it is made (measured, unless
  // the wisdom knows the size already), which waits while another thread
  // plans (a quick plan: a quarter of a second at most; a measured or
  // patient one made here: seconds, which is why the engine has those
  // searched in a process of its own) and is kept for later.
  // Sizes too large to keep, and any plan once enough are kept, are planned
  // by FFTW's estimate and belong to the caller alone.
  static Result<ComplexFftPlan> make(std::size_t points, FftDirection direction,
                                     FftPlacement placement,
                                     FftPlanning planning = FftPlanning::kQuick);

  // Any thread; never blocks or allocates. Both buffers come from fftwf_malloc
  // and hold `points()` values; for an in-place plan they are the same buffer.
  void execute(fftwf_complex* input, fftwf_complex* output) const noexcept {
    fftwf_execute_dft(plan_, input, output);
  }

  std::size_t points() const noexcept { return points_; }

 private:
  ComplexFftPlan(fftwf_plan plan, FftwPlanPtr owned, std::size_t points)
      : plan_(plan), owned_(std::move(owned)), points_(points) {}

  fftwf_plan plan_;
  FftwPlanPtr owned_;  // empty when the plan lives in the process-wide cache
  std::size_t points_;
};

}  // namespace mirelon::core
