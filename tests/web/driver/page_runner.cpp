/*
 * Carries scripts from a driver's thread to the page. run packs the JSON arguments into an a{sv}
 * dictionary and, through on_main, starts WebKit's async function call on the main loop. The
 * promise is copied to the heap for on_script_done, which fulfils it with the value's JSON or the
 * error text and frees the copy. wait_until_ready polls a readiness script through run.
 */
#include "tests/web/driver/page_runner.h"

#include <jsc/jsc.h>

#include <thread>
#include <utility>

namespace mirelon::test {
namespace {

constexpr auto kReadyPoll = std::chrono::milliseconds(100);

constexpr std::string_view kPageIsReady = R"JS(
return document.body !== null && document.body.dataset.ready === 'true';
)JS";

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back the copy made in run, so it is freed on every path.
  std::unique_ptr<Done<ScriptAnswer>> done(static_cast<Done<ScriptAnswer>*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    (*done)->set_value({false, error != nullptr ? error->message : "the script failed"});
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  (*done)->set_value({true, text != nullptr ? text : "null"});
  g_free(text);
  g_object_unref(value);
}

}  // namespace

void invoke_on_main(std::function<void()> work) {
  // The work moves to the heap because the source outlives this call. The destroy notify frees it
  // after its one run, and the null context is the default one of the main loop.
  auto* call = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

ScriptAnswer PageRunner::run(std::string_view body, const nlohmann::json& args) const {
  // The body and the dumped args are copied into the lambda because it runs later on the main
  // thread. For example, args {"width":900} reach the page as argsText '{"width":900}'.
  return on_main<ScriptAnswer>([view = view_, script = std::string(body), args_text = args.dump()](
                                   Done<ScriptAnswer> done) {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "argsText", g_variant_new_string(args_text.c_str()));
    webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()),
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   &on_script_done, new Done<ScriptAnswer>(std::move(done)));
  });
}

bool PageRunner::wait_until_ready(std::chrono::seconds limit) const {
  const auto give_up_at = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < give_up_at) {
    const ScriptAnswer answer = run(kPageIsReady);
    // A failed script counts as not ready, like any answer other than true. Each ask waits for the
    // page, so the total can pass limit by one answer.
    if (answer.ok && answer.text == "true") return true;
    std::this_thread::sleep_for(kReadyPoll);
  }
  return false;
}

}  // namespace mirelon::test
