/*
 * Hands work from a driver thread to the GTK main loop and blocks that thread until the result
 * comes back. run releases a promise into a main-loop closure that starts the page's async call,
 * and on_script_done takes that promise back to set the answer. on_main does the same for any
 * work, keeping its promise on the caller's stack.
 */
#include "bench/desktop/idle_cost/page_runner.h"

#include <future>
#include <memory>

namespace mirelon::bench {
namespace {

using Done = std::promise<ScriptAnswer>;

void invoke_on_main(std::function<void()> work) {
  // The closure goes on the heap so it outlives this call, and the destroy notify frees it once
  // the main loop is done with it.
  auto* call = new std::function<void()>(std::move(work));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      call, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

void on_script_done(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back ownership of the promise released in run, so the promise is freed on both the error
  // and the success path.
  std::unique_ptr<Done> done(static_cast<Done*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value == nullptr) {
    done->set_value({false, error != nullptr ? error->message : "the script failed"});
    g_clear_error(&error);
    return;
  }
  char* text = jsc_value_to_json(value, 0);
  // A value that converts to no JSON text answers "null".
  done->set_value({true, text != nullptr ? text : "null"});
  g_free(text);
  g_object_unref(value);
}

}  // namespace

ScriptAnswer PageRunner::run(std::string_view body, const nlohmann::json& args) {
  auto done = std::make_unique<Done>();
  std::future<ScriptAnswer> answer = done->get_future();
  invoke_on_main([view = view_, script = std::string(body), args_text = args.dump(), done = done.release()] {
    GVariantBuilder arguments;
    g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&arguments, "{sv}", "argsText", g_variant_new_string(args_text.c_str()));
    webkit_web_view_call_async_javascript_function(view, script.c_str(), static_cast<gssize>(script.size()),
                                                   g_variant_builder_end(&arguments), nullptr, nullptr, nullptr,
                                                   &on_script_done, done);
  });
  return answer.get();
}

void PageRunner::on_main(std::function<void(WebKitWebView*)> work) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  // Capturing by reference works only because the wait below keeps work and done alive until the
  // main loop has run this.
  invoke_on_main([view = view_, &work, &done] {
    work(view);
    done.set_value();
  });
  finished.get();
}

}  // namespace mirelon::bench
