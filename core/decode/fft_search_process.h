#pragma once
// FFTW's thorough searches (measured, patient: seconds to half a minute per
// size on a machine's first start) run in a child process of their own.
// FFTW's planner is one per process and not thread-safe: searched here, they
// would hold the planning lock for as long, and every stem load that needs a
// plan of a size not yet made would wait for them. The child is forked with
// the planner whole, searches at the lowest scheduling priority (SCHED_IDLE,
// else nice 19), so that it never takes a core from playback or the window,
// and hands back FFTW's wisdom text after each search, which this process
// adopts (adopt_fft_wisdom) and makes its plans from in milliseconds.

#include <functional>
#include <span>
#include <stop_token>
#include <string>

#include "core/decode/fft_plan.h"

namespace mirelon::core {

// One search: a transform and how carefully to plan it.
struct FftSearchJob {
  FftShape shape;
  FftPlanning planning = FftPlanning::kMeasured;
};

enum class FftSearchEnd {
  kDone,     // every job searched; its wisdom handed over
  kStopped,  // stopped before the last job's wisdom came
  kFailed,   // no child could be started, or it failed or died
};

// Called with FFTW's whole wisdom text after each job, on the searching
// caller's thread.
using FftWisdomReceiver = std::function<void(const std::string& wisdom)>;

// Any thread but the render thread; blocks while the child searches, holding
// no lock (the planning lock only across the fork, milliseconds). Searches
// `jobs` in their order in a child process and hands `receive` the wisdom
// after each. Once `stop` is requested the child is killed at once and the
// call returns kStopped. The child ends with the caller's thread as well
// (and so with the process).
FftSearchEnd search_fft_plans_in_child(std::span<const FftSearchJob> jobs, const FftWisdomReceiver& receive,
                                       std::stop_token stop);

}  // namespace mirelon::core
