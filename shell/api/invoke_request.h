#pragma once
// One command call as the shell hands it to the application's command
// handler, and the handler's contract.

#include <functional>
#include <memory>
#include <string>

#include "shell/api/body.h"
#include "shell/api/headers.h"
#include "shell/api/reply.h"
#include "shell/api/runtime.h"
#include "shell/api/state_registry.h"
#include "shell/api/view.h"

namespace mirelon::shell {

struct InvokeRequest {
  // Chosen by the page, compared byte for byte.
  std::string command;
  Body body;
  Headers headers;
  // Answers the call exactly once (see reply.h).
  Reply reply;
  // The view the call came from; the call's channels deliver to it.
  std::weak_ptr<View> view;
  // The application's managed state and run time; a backend always sets
  // both. Shared, so a request moved into a task keeps them alive.
  std::shared_ptr<const StateRegistry> states;
  std::shared_ptr<Runtime> runtime;
};

// The application's one command handler. Main thread; must not block.
// Answers true when it took the call: it then answers through the reply
// before returning, or moves the request away (into a task) and answers
// later. Answers false, leaving the request untouched, when the name is none
// of its commands.
using CommandHandler = std::function<bool(InvokeRequest& request)>;

// Main thread; blocks only as long as the handler does. Hands the call to
// the handler and answers "Command {name} not found" when the handler does
// not take it (or when there is no handler). A reply left pending by a taken
// call is answered with the internal error when the request goes, and so is
// one left by a handler that throws.
void deliver_call(const CommandHandler& handler, InvokeRequest request);

}  // namespace mirelon::shell
