#pragma once
// The window `main` of the GTK backend: a GtkWindow holding a vertical box,
// the application menu bar over a WebKitWebView. The web view shows the
// front end through the `mirelon` scheme: assets from the configuration's
// asset server (on a worker) with the response hook, calls from the page
// bridge routed through the access check to the shell's modules or the
// command handler. Events and channel messages reach the page through one
// delivery queue.
//
// The page's web process can end under it (a crash, the memory limit, a
// kill). The window then says so in one line, drops what was queued for
// that page (one line says how many), ends the page's channels so that
// their senders stop, and loads the page again; the engine plays on. After
// kPageEndsToGiveUp ends within kPageEndsWindow it loads the page no more
// and shows a notice in its place.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/clock.h"
#include "shell/api/desktop_app.h"
#include "shell/api/route_call.h"
#include "shell/api/runtime.h"
#include "shell/gtk/delivery_queue.h"
#include "shell/gtk/gtk_handles.h"
#include "shell/gtk/page_restarts.h"

namespace mirelon::shell::gtk {

// What the windows share with the application.
struct WindowContext {
  DesktopApp* app = nullptr;
  const ShellModules* modules = nullptr;
  std::shared_ptr<StateRegistry> states;
  std::shared_ptr<Runtime> runtime;
  AssetServer assets;
  WebKitWebContext* web_context = nullptr;
  // The time the rule on repeated page ends is kept by.
  std::shared_ptr<core::Clock> clock = core::shared_system_clock();
};

class PageView;

class GtkAppWindow final : public Window {
 public:
  // Main thread. Builds the window and loads its page; shows it when the
  // settings say so.
  static core::Result<std::unique_ptr<GtkAppWindow>> create(GtkApplication* application,
                                                            const WindowSettings& settings, WebHooks hooks,
                                                            WindowContext context);
  ~GtkAppWindow() override;

  // Main thread, as GTK destroys the window (its view still exists): the
  // view's requests and signals stop reaching this object.
  void detach();

  core::Status show() override;
  core::Status unminimize() override;
  core::Status set_focus() override;
  core::Status hide() override;

  // Main thread. Replaces the menu bar (null: none).
  void set_menu_bar(GtkWidget* menu_bar);
  // Any thread; never blocks. Events and channel messages to the page.
  const std::shared_ptr<DeliveryQueue>& queue() const { return queue_; }

  GtkWindow* gtk_window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  const std::string& label() const { return settings_.label; }

  // Main thread: WebKit's handler of every `mirelon` request.
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer unused);

 private:
  GtkAppWindow(const WindowSettings& settings, WebHooks hooks, WindowContext context);

  void serve_call(WebKitURISchemeRequest* request, std::string command);
  void serve_asset(WebKitURISchemeRequest* request);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  void load_page();
  void page_ended(WebKitWebProcessTerminationReason reason);
  void report_dropped();
  void show_given_up_notice();
  void deliver_batch();
  void delivery_failed(std::uint64_t page, std::string text);
  void say_delivery_failure();
  // Main thread. Calls `work` on this window from the main loop soon, unless
  // the window has gone by then.
  void soon(void (*work)(GtkAppWindow&), unsigned delay_ms = 0);

  WindowSettings settings_;
  WebHooks hooks_;
  WindowContext context_;
  GtkWindow* window_ = nullptr;  // owned by GTK (the toplevel list)
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWidget* notice_ = nullptr;
  // One per page load: channels of an earlier page fail their sends.
  std::shared_ptr<PageView> page_;
  std::shared_ptr<DeliveryQueue> queue_;
  // Shown: deliveries go to the page. Ended: its process has ended and the
  // page is loading again; deliveries are dropped and counted until the new
  // page commits. GivenUp: the window loads the page no more.
  enum class PageLife : std::uint8_t { Shown, Ended, GivenUp };
  PageLife life_ = PageLife::Shown;
  PageRestarts restarts_;
  std::size_t dropped_ = 0;
  // The page whose deliveries first failed, and how: said once, and only if
  // the page is still shown a moment later.
  std::optional<std::uint64_t> failure_page_;
  std::string failure_text_;
  // Cleared when the window goes, so that late wake-ups do nothing.
  std::shared_ptr<std::atomic<GtkAppWindow*>> alive_;
};

// Registers the `mirelon` scheme (secure, CORS-enabled) on a web context,
// its requests going to the window that made them. Main thread, once per
// context.
void register_scheme(WebKitWebContext* context);

}  // namespace mirelon::shell::gtk
