#pragma once
// The running output stream, held by the stream thread only. The stream
// owns its callbacks: the data callback owns the stream's mixer, the error
// callback a sender of the stream-control channel. Dropping it stops the
// audio and frees the mixer on the dropping thread.

#include <memory>

#include "engine/audio_engine/audio_engine.h"
#include "engine/output/output.h"
#include "engine/state/stream_info.h"

namespace mirelon::engine {

struct AudioEngine::OutputStream {
  std::unique_ptr<output::Stream> stream;
  StreamInfo info;
  // Built on the system's default output: the system moves it when its
  // default changes, so `info.device` is the device it started on.
  bool follows_default = false;
};

}  // namespace mirelon::engine
