#pragma once
// Scripts run in a window's page from a thread of the benchmark's own: each
// goes to the GTK main loop and the thread waits for its answer.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace mirelon::bench {

// The page's answer: its JSON text, or the script's error.
struct ScriptAnswer {
  bool ok = false;
  std::string text;
};

class PageRunner {
 public:
  explicit PageRunner(WebKitWebView* view) : view_(view) {}

  // Driver thread; waits for the page. Runs the body of an async function
  // in the page with `argsText` (the JSON text of `args`) as its argument.
  ScriptAnswer run(std::string_view body, const nlohmann::json& args = nlohmann::json::object());

  // Driver thread; waits for the main loop. Runs `work` there.
  void on_main(std::function<void(WebKitWebView*)> work);

 private:
  WebKitWebView* view_;
};

}  // namespace mirelon::bench
