#pragma once
// Complex FFT plans of one size, made once per size for the whole process.
// FFTW's planner is not thread-safe, so every plan is made (and destroyed)
// under one process-wide lock; a plan is then executed with FFTW's new-array
// functions on each user's own fftwf_malloc'd buffers, from any thread.

#include <cstddef>
#include <utility>

#include "core/base/result.h"
#include "core/decode/fftw_handles.h"

namespace mirelon::core {

enum class FftDirection { kForward, kBackward };

// Out of place: input and output are different buffers, and the input is left
// as it was. In place: the transform overwrites its one buffer.
enum class FftPlacement { kOutOfPlace, kInPlace };

// FFTW's own estimate of the work of one complex FFT of `points` points, in
// its arbitrary units: transforms of the same job can be compared by it (a
// size with large prime factors costs several times one of small factors).
// Infinite when no such transform can be planned. Any thread; may block while
// another thread plans; remembered per size.
double estimated_fft_cost(std::size_t points);

class ComplexFftPlan {
 public:
  // Any thread; may block while another thread plans. The first plan of a
  // size measures FFTW's candidates (a few hundred milliseconds for
  // block-sized transforms); later ones come from the cache at once. Sizes
  // too large to cache, and any plan once the cache is full, are planned by
  // FFTW's estimate and belong to the caller alone.
  static Result<ComplexFftPlan> make(std::size_t points, FftDirection direction,
                                     FftPlacement placement);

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
