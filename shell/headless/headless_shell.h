#pragma once
// The headless shell: the application shell without a window, for tests and
// the command runner. The thread that creates it is its main thread: calls
// run the command handler there, at once, as the GTK shell runs them on its
// event loop. Asynchronous commands run on the shell's real Runtime. Every
// answer, event and channel message lands in the Recording, where the test
// reads it or waits for it.
//
// Typical use:
//   HeadlessShell shell(temp_dir);
//   shell.states().manage(engine);
//   shell.set_handler(commands::invoke_handler);
//   CallId id = shell.invoke("native_play", {{"offsetSec", 0}, {"fadeInSec", 0}});
//   std::optional<RecordedAnswer> answer = shell.recording().wait_answer(id);

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/base/result.h"
#include "shell/api/app_handle.h"
#include "shell/api/invoke_request.h"
#include "shell/api/runtime.h"
#include "shell/api/state_registry.h"
#include "shell/headless/recording.h"
#include "shell/headless/recording_app.h"
#include "shell/headless/recording_view.h"

namespace mirelon::shell::headless {

// The data folder of a shell built without one.
inline constexpr std::string_view kNoDataFolderText = "the headless shell has no data folder";

// "__CHANNEL__:" and the number: a channel argument as the page passes it.
std::string channel_argument(std::uint32_t id);

class HeadlessShell {
 public:
  // Main thread (this thread becomes it). `data_folder` is what the app
  // handle reports: a folder, or the error the engine then logs.
  explicit HeadlessShell(core::Result<std::filesystem::path> data_folder =
                             core::fail(std::string(kNoDataFolderText)),
                         RuntimeOptions runtime_options = {});
  ~HeadlessShell();
  HeadlessShell(const HeadlessShell&) = delete;
  HeadlessShell& operator=(const HeadlessShell&) = delete;

  // Main thread, at setup; never blocks.
  StateRegistry& states() { return *states_; }
  void set_handler(CommandHandler handler) { handler_ = std::move(handler); }

  // Any thread; never blocks. What the engine keeps (events, the data
  // folder), the shared run time and the log; all live as long as the shell.
  const std::shared_ptr<RecordingApp>& app() const { return app_; }
  const std::shared_ptr<Runtime>& runtime() const { return runtime_; }
  Recording& recording() { return *recording_; }
  const std::shared_ptr<Recording>& shared_recording() const { return recording_; }
  // Main thread; never blocks. The view calls come from; null once closed.
  std::shared_ptr<View> view() const { return view_; }

  // Main thread; blocks only as long as the handler (a synchronous command)
  // runs. Each call gets the next id, from 1; its answer is recorded under
  // that id, before this returns or later from a worker.
  CallId invoke(std::string command, nlohmann::json args = nlohmann::json::object(),
                Headers headers = {});
  CallId invoke_raw(std::string command, Bytes body, Headers headers = {});
  // The body as text that should be JSON; text that is not is answered by
  // the shell itself and the handler is not called.
  CallId invoke_text(std::string command, std::string_view body_text, Headers headers = {});
  CallId invoke_body(std::string command, Body body, Headers headers = {});

  // Main thread; never blocks. Closes the window: channels still held fail
  // their sends.
  void close_view() { view_.reset(); }

  // Any thread; never blocks.
  bool on_main_thread() const noexcept { return std::this_thread::get_id() == main_thread_; }

 private:
  CallId next_call() { return ++last_call_; }
  Reply reply_for(CallId call, const std::string& command);

  const std::thread::id main_thread_;
  std::shared_ptr<Recording> recording_;
  std::shared_ptr<RecordingApp> app_;
  std::shared_ptr<RecordingView> view_;
  std::shared_ptr<StateRegistry> states_;
  std::shared_ptr<Runtime> runtime_;
  CommandHandler handler_;
  CallId last_call_ = 0;
};

}  // namespace mirelon::shell::headless
