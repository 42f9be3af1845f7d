#pragma once
// The null host: one silent virtual device, "null:default", for machines
// where no sound server answers. Its streams run a paced thread,
// "null-audio-out", that calls the data callback in real time and throws the
// samples away, so playback, positions and meters behave as on a real
// device. A null stream is never lost.

#include <memory>

#include "engine/output/output.h"

namespace mirelon::engine::output {

// Any thread; never blocks.
std::unique_ptr<Host> make_null_host();

}  // namespace mirelon::engine::output
