// decode_stem on any bytes: never a crash, a leak or undefined behaviour,
// and a success always fills the sink with exactly the frames it answers.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/base/cancel_token.h"
#include "core/base/diagnostics.h"
#include "core/decode/decode_stem.h"
#include "core/decode/sample_sink.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // A damaged packet writes a diagnostic; thousands of them would only slow
  // the fuzzer down.
  static mirelon::core::DiagnosticCapture quiet([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mirelon::core;
  // The last byte picks the path: odd converts to 48 kHz, even keeps the
  // stem's own rate. It rarely changes how a file parses.
  const std::uint32_t output_rate = size > 0 && (data[size - 1] & 1) != 0 ? 48000 : 0;
  CancelToken cancel;
  SampleSink sink;
  const DecodeOutcome outcome = decode_stem(std::span(data, size), output_rate, cancel, sink);
  if (outcome.ok() && (outcome->frames == 0 || sink.samples().size() != 2 * outcome->frames)) {
    __builtin_trap();
  }
  return 0;
}
