#pragma once
// The window `main` of the GTK backend: a GtkWindow holding a vertical box,
// the application menu bar over a WebKitWebView. The web view shows the
// front end through the `mirelon` scheme: assets from the configuration's
// asset server (on a worker) with the response hook, calls from the page
// bridge routed through the access check to the shell's modules or the
// command handler. Events and channel messages reach the page through one
// delivery queue.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "shell/api/desktop_app.h"
#include "shell/api/route_call.h"
#include "shell/api/runtime.h"
#include "shell/gtk/delivery_queue.h"
#include "shell/gtk/gtk_handles.h"

namespace mirelon::shell::gtk {

// What the windows share with the application.
struct WindowContext {
  DesktopApp* app = nullptr;
  const ShellModules* modules = nullptr;
  std::shared_ptr<StateRegistry> states;
  std::shared_ptr<Runtime> runtime;
  AssetServer assets;
  WebKitWebContext* web_context = nullptr;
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
  void deliver_batch();

  WindowSettings settings_;
  WebHooks hooks_;
  WindowContext context_;
  GtkWindow* window_ = nullptr;  // owned by GTK (the toplevel list)
  GtkWidget* box_ = nullptr;
  GtkWidget* menu_bar_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // One per page load: channels of an earlier page fail their sends.
  std::shared_ptr<PageView> page_;
  std::shared_ptr<DeliveryQueue> queue_;
  // Cleared when the window goes, so that late wake-ups do nothing.
  std::shared_ptr<std::atomic<GtkAppWindow*>> alive_;
};

// Registers the `mirelon` scheme (secure, CORS-enabled) on a web context,
// its requests going to the window that made them. Main thread, once per
// context.
void register_scheme(WebKitWebContext* context);

}  // namespace mirelon::shell::gtk
