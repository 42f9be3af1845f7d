#pragma once
// Scripts run in a window's page from a thread of a driver's own (the
// stand-in driver's, a benchmark's): each goes to the GTK main loop, and the
// thread waits for its answer.

#include <webkit2/webkit2.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelon::test {

// The page's answer: its JSON text, or the script's error.
struct ScriptAnswer {
  bool ok = false;
  std::string text;
};

// Where work on the main loop leaves its value for the waiting thread.
template <class T>
using Done = std::shared_ptr<std::promise<T>>;

// Any thread. Runs `work` on the main loop, later.
void invoke_on_main(std::function<void()> work);

// Any thread but the main thread, whose loop must run. Runs `work` on the
// main loop and waits for the value it gives its promise (at once, or later
// from a callback of its own).
template <class T>
T on_main(std::function<void(Done<T>)> work) {
  auto done = std::make_shared<std::promise<T>>();
  std::future<T> answer = done->get_future();
  invoke_on_main([work = std::move(work), done] { work(done); });
  return answer.get();
}

class PageRunner {
 public:
  explicit PageRunner(WebKitWebView* view) : view_(view) {}

  // Driver thread; waits for the page. Runs the body of an async function
  // in the page with `argsText` (the JSON text of `args`) as its one
  // argument, and answers its value.
  ScriptAnswer run(std::string_view body, const nlohmann::json& args = nlohmann::json::object()) const;

  // Driver thread. Until the page says it is ready (a page still loading
  // answers nothing useful), asked every 100 ms; false after `limit`.
  bool wait_until_ready(std::chrono::seconds limit) const;

  WebKitWebView* view() const { return view_; }

 private:
  WebKitWebView* view_;
};

}  // namespace mirelon::test
