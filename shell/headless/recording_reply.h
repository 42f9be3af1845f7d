#pragma once
// The headless backends' reply: a call's answer lands in the Recording,
// under the call's id and command, as the page would read it.

#include <memory>
#include <string>

#include "shell/api/reply.h"
#include "shell/headless/recording.h"

namespace mirelon::shell::headless {

// Any thread.
Reply recording_reply(std::shared_ptr<Recording> recording, CallId call, std::string command);

}  // namespace mirelon::shell::headless
