#pragma once
// Looking up a command's registered state.

#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"
#include "shell/api/invoke_request.h"

namespace mirelon::commands {

// "state not managed for field `state` on command `{command}`." and a
// sentence asking the developer to register the state.
std::string state_not_managed_text(std::string_view command);

// Any thread; never blocks for long. The registered state of type T, shared:
// a synchronous command borrows it for the call, an asynchronous one keeps
// it while its blocking work runs. A type never registered fails with
// state_not_managed_text.
template <class T>
core::Result<std::shared_ptr<T>> managed_state(const shell::InvokeRequest& request,
                                               std::string_view command) {
  std::shared_ptr<T> state = request.states != nullptr ? request.states->get<T>() : nullptr;
  if (state == nullptr) return core::fail(state_not_managed_text(command));
  return state;
}

}  // namespace mirelon::commands
