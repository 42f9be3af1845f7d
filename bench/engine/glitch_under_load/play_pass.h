#pragma once
// One measured pass, run in a child process of its own: the real AudioEngine
// plays the sine song on one sink, the witness plays the same mix on another,
// and one busy thread per core runs all along. The parent records both sinks.

#include <string>

namespace mirelon::bench {

struct PassSetup {
  std::string pass_name;  // "rt" or "no-rt", for the output lines
  std::string engine_sink;
  std::string witness_sink;
  double seconds = 60;   // of playback after both have started, plus a margin
  bool refused = false;  // every way to real-time scheduling was taken away
};

// The child's work. 0 when both played to the end.
int play_pass(const PassSetup& setup);

}  // namespace mirelon::bench
