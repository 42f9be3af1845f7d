/*
 * RecordingSink passes reserve and push on to an inner SampleSink and logs each call. After each
 * call it compares the array's address with the last one seen, which is how it counts
 * reallocations. decode builds a Decoded and lets prepare adjust the sink before anything runs. It
 * then runs decode_stem with a fresh CancelToken and stores the outcome, collecting every
 * diagnostic line the capture's callback receives.
 */
#pragma once
// Shared by the decode_stem tests: a sink that records how it was used, and
// one call that decodes a fixture into it.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/base/cancel_token.h"
#include "core/base/diagnostics.h"
#include "core/decode/decode_stem.h"
#include "core/decode/sample_sink.h"
#include "tests/support/audio/fixtures.h"

namespace mirelon::test {

// A SampleSink that records every call and each time its array moved.
class RecordingSink final : public core::DecodeSink {
 public:
  void begin(std::uint32_t rate) override { begun.push_back(rate); }
  core::Status reserve(std::uint64_t samples) override {
    reserves.push_back(samples);
    core::Status status = inner.reserve(samples);
    note_array();
    return status;
  }
  core::Status push(std::span<const float> samples) override {
    ++pushes;
    core::Status status = inner.push(samples);
    note_array();
    // after_push runs only once the push is counted and the array noted, so a hook already sees
    // this push in pushes and allocations.
    if (after_push) after_push();
    return status;
  }

  const std::vector<float>& samples() const { return inner.samples(); }
  // Counts two interleaved channels per frame: 8192 floats are 4096 frames.
  std::uint64_t frames() const { return inner.samples().size() / 2; }

  core::SampleSink inner;
  std::vector<std::uint32_t> begun;
  std::vector<std::uint64_t> reserves;
  int pushes = 0;
  int allocations = 0;  // times the sample array was (re)allocated
  std::function<void()> after_push;

 private:
  void note_array() {
    // last_data_ starts null, so the first non-null array address counts as one allocation; each
    // later change of address counts again.
    if (inner.samples().data() != last_data_) {
      ++allocations;
      last_data_ = inner.samples().data();
    }
  }
  const float* last_data_ = nullptr;
};

struct Decoded {
  core::DecodeOutcome outcome;
  RecordingSink sink;
  std::vector<std::string> diagnostics;

  bool ok() const { return outcome.ok(); }
  std::string error() const { return outcome.ok() ? "" : outcome.error().text; }
  // A failed decode reports 0 frames rather than touching the missing value.
  std::uint64_t frames() const { return outcome.ok() ? outcome->frames : 0; }
};

inline Decoded decode(std::span<const std::uint8_t> bytes, std::uint32_t output_rate = 0,
                      std::function<void(RecordingSink&)> prepare = {}) {
  // The outcome reads as failed with "not run" until decode_stem's result replaces it.
  Decoded decoded{core::fail("not run"), {}, {}};
  core::DiagnosticCapture capture(
      [&](std::string_view line) { decoded.diagnostics.emplace_back(line); });
  core::CancelToken cancel;
  if (prepare) prepare(decoded.sink);
  decoded.outcome = core::decode_stem(bytes, output_rate, cancel, decoded.sink);
  return decoded;
}

}  // namespace mirelon::test
