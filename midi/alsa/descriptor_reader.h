#pragma once
// The loop of the ALSA layer's reader thread, apart from the sequencer so
// that tests can drive it with descriptors of their own: it waits on a wake
// descriptor and the sources, hands readable sources to `drain`, and ends
// when woken or when the sources can no longer be read.

#include <poll.h>

#include <functional>
#include <span>

#include "core/base/result.h"

namespace mirelon::midi {

// The reader thread; blocks in poll until `wake` is readable. `sources` are
// polled for POLLIN; `drain` runs each time one is readable and must read
// what is waiting. Succeeds once `wake` is readable. Fails, for good, with
// why the sources cannot be read: poll's own failure (the system's text) or
// a source that reports an error ("a descriptor reported an error"), a
// hang-up ("a descriptor hung up") or no open file ("a descriptor is not
// open").
core::Status read_until_woken(int wake, std::span<pollfd> sources, const std::function<void()>& drain);

}  // namespace mirelon::midi
