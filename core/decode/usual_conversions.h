#pragma once
// The FFT plans of the usual rate conversions, measured once per machine:
// kept in a wisdom file and made from it at the start of every later process.
// The engine has this done on a thread of its own at start, so that the first
// stem load finds the plans ready.

#include <filesystem>
#include <stop_token>

namespace mirelon::core {

// Any thread; blocks for milliseconds when the wisdom file knows the plans,
// for a minute or so when it does not (the first start on a machine, which
// writes it). Reads the FFT wisdom of `wisdom_file` and keeps that file from
// then on (see use_fft_wisdom_file), then plans the converter between 44.1
// and 48 kHz, both ways: measured (seconds), then patient. Once `stop` is
// requested it starts planning no further conversion (the one underway runs
// to its end: FFTW cannot be interrupted). A failure only leaves the
// planning to the loads.
void plan_usual_conversions(const std::filesystem::path& wisdom_file, std::stop_token stop = {}) noexcept;

}  // namespace mirelon::core
