/*
 * Turns each invoke on the main thread into one numbered call. The body is built from JSON, from
 * raw bytes or from parsed text, and gets a reply that records into the shared Recording. The
 * handler receives that body and reply through deliver_call, together with the shared view, states
 * and runtime. Ids come from a counter that is advanced only on the main thread, as the asserts
 * check.
 */
#include "shell/headless/headless_shell.h"

#include <cassert>

#include "shell/api/channel.h"
#include "shell/headless/recording_reply.h"

namespace mirelon::shell::headless {

// Example: id 7 gives kChannelPrefix followed by "7", with no padding or separator added.
std::string channel_argument(std::uint32_t id) {
  return std::string(kChannelPrefix) + std::to_string(id);
}

// main_thread_ is fixed to the constructing thread. recording_ must come before app_ and view_
// because both take it, and members initialize in declaration order, which matches this list.
HeadlessShell::HeadlessShell(core::Result<std::filesystem::path> data_folder,
                             RuntimeOptions runtime_options)
    : main_thread_(std::this_thread::get_id()),
      recording_(std::make_shared<Recording>()),
      app_(std::make_shared<RecordingApp>(recording_, std::move(data_folder))),
      view_(std::make_shared<RecordingView>(recording_)),
      states_(std::make_shared<StateRegistry>()),
      runtime_(std::make_shared<Runtime>(runtime_options)) {}

// Work still running keeps the recording, the states and the run time alive
// through its own references; nothing here waits for it.
HeadlessShell::~HeadlessShell() = default;

Reply HeadlessShell::reply_for(CallId call, const std::string& command) {
  return recording_reply(recording_, call, command);
}

CallId HeadlessShell::invoke(std::string command, nlohmann::json args, Headers headers) {
  return invoke_body(std::move(command), Body::json(std::move(args)), std::move(headers));
}

CallId HeadlessShell::invoke_raw(std::string command, Bytes body, Headers headers) {
  return invoke_body(std::move(command), Body::raw(std::move(body)), std::move(headers));
}

CallId HeadlessShell::invoke_text(std::string command, std::string_view body_text, Headers headers) {
  // When the text does not parse, the call still takes the next id and is answered with the parse
  // error at once. A waiter on that id then finds an error answer, and the handler never runs.
  core::Result<Body> body = parse_json_body(body_text);
  if (body.ok()) return invoke_body(std::move(command), std::move(body).value(), std::move(headers));
  assert(on_main_thread());
  const CallId call = next_call();
  reply_for(call, command).answer_error(std::move(body).error().text);
  return call;
}

CallId HeadlessShell::invoke_body(std::string command, Body body, Headers headers) {
  assert(on_main_thread());
  const CallId call = next_call();
  InvokeRequest request;
  // The reply is built while command still holds its text; moving command into the request first
  // would record an empty command.
  request.reply = reply_for(call, command);
  request.command = std::move(command);
  request.body = std::move(body);
  request.headers = std::move(headers);
  // The request keeps its own shared reference to the view, so a request made before close_view
  // still reaches it.
  request.view = view_;
  request.states = states_;
  request.runtime = runtime_;
  deliver_call(handler_, std::move(request));
  return call;
}

}  // namespace mirelon::shell::headless
