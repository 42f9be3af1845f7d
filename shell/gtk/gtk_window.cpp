/*
 * Runs one application window whose WebKit view shows the front end through a custom scheme.
 * create builds the window, its box and the view with the bridge script, connects the view's
 * signals and loads the page. on_scheme_request finds the window from the view's object data; call
 * paths go to serve_call, which routes them with a SchemeReply, and all other paths go to
 * serve_asset, which runs on a worker. Both kinds of answer finish through a Finish on the main
 * context. The delivery queue's wake-ups run deliver_batch, which turns a batch into one script
 * call, and page_ended reloads or gives up. Deferred callbacks hold alive_, which the destructor
 * clears so that late callbacks do nothing.
 */
#include "shell/gtk/gtk_window.h"

#include <libsoup/soup.h>

#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/diagnostics.h"
#include "shell/api/body.h"
#include "shell/gtk/call_requests.h"
#include "shell/gtk/page_bridge.h"
#include "shell/gtk/page_rendering.h"

namespace mirelon::shell::gtk {

// One page load of a window's web view, as the channels of its calls see it.
class PageView final : public View {
 public:
  // The weak pointer lets a view still held by a channel outlive the window's queue without
  // keeping it alive. The page number tags deliveries so that deliver_batch can skip channel
  // messages of earlier pages.
  PageView(std::weak_ptr<DeliveryQueue> queue, std::uint64_t page) : queue_(std::move(queue)), page_(page) {}

  // Fails with ChannelClosed once the queue has gone or end() has run; otherwise it queues a
  // Channel delivery for this view's page.
  core::Status post_channel_message(std::uint32_t channel_id, std::string json_text) override {
    std::shared_ptr<DeliveryQueue> queue = queue_.lock();
    if (queue == nullptr || !alive_.load()) {
      return core::fail(core::ErrorCode::ChannelClosed, "the channel's page has gone");
    }
    // The channel id becomes the delivery's name as decimal text, for example 7 becomes "7".
    queue->push(Delivery{Delivery::Kind::Channel, page_, std::to_string(channel_id), std::move(json_text)});
    return {};
  }

  // Main thread. The view has loaded another page, its process has ended,
  // or the window has closed.
  void end() { alive_.store(false); }
  // 0 for the view made by create; each committed load makes a view numbered one higher.
  std::uint64_t page() const { return page_; }

 private:
  std::weak_ptr<DeliveryQueue> queue_;
  const std::uint64_t page_;
  // Atomic because end() runs on the main thread while sends may read it from other threads.
  std::atomic<bool> alive_ = true;
};

namespace {

// The view's object data under this key points back at its window: on_scheme_request reads it, and
// detach clears it.
constexpr char kWindowKey[] = "mirelon-window";

// A page whose process has just ended fails the batches on their way before
// the end is known; a failure is said only if its page is still shown this
// much later, and the end has a line of its own.
constexpr unsigned kDeliveryFailureGraceMs = 1000;

constexpr char kGivenUpNotice[] =
    "This window's page stopped working three times within a minute, so Mirelon no longer loads it.\n\n"
    "What was playing goes on playing. Quit Mirelon and start it again to get the page back.";

// Gives the tail of the diagnostic line for each reason; a value not listed falls through to
// "ended".
std::string_view termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "went over its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "was ended by the program";
  }
  return "ended";
}

// What a delivery's script call needs to find its window again, if it
// still exists, and the page it went to.
struct BatchCall {
  // Null once the window is destroyed. page is the page number when the call was made, so a
  // failure of an older page is ignored.
  std::shared_ptr<std::atomic<GtkAppWindow*>> alive;
  std::uint64_t page = 0;
};

// The bytes of a vector (answers' Bytes, assets' AssetBody), moved into a
// GBytes without a copy.
template <class Vector>
BytesHandle bytes_of(Vector body) {
  // The vector is moved to the heap so its storage stays valid as long as the GBytes exists; the
  // free function deletes it when the last GBytes reference drops.
  auto* owned = new Vector(std::move(body));
  return BytesHandle(g_bytes_new_with_free_func(owned->data(), owned->size(),
                                                [](gpointer data) { delete static_cast<Vector*>(data); }, owned));
}

// Copies the text. A std::string argument picks the template above instead and is moved, not
// copied.
BytesHandle bytes_of(std::string_view text) { return BytesHandle(g_bytes_new(text.data(), text.size())); }

// Everything needed to answer one scheme request. An empty content type sets none, and a null body
// becomes an empty one.
struct Finish {
  Object<WebKitURISchemeRequest> request;
  unsigned status = 200;
  std::string content_type;
  Headers headers;
  BytesHandle body;
};

// Main thread.
void finish_now(Finish& finish) {
  if (finish.body == nullptr) finish.body = bytes_of(std::string_view());
  const gint64 length = static_cast<gint64>(g_bytes_get_size(finish.body.get()));
  // The length is passed so the response carries its size; here it is read from the GBytes.
  Object<GInputStream> stream(g_memory_input_stream_new_from_bytes(finish.body.get()));
  Object<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
  webkit_uri_scheme_response_set_status(response.get(), finish.status, nullptr);
  if (!finish.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(response.get(), finish.content_type.c_str());
  }
  // Each name/value pair is appended in order, so repeated header names stay repeated.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const Header& header : finish.headers.all()) {
    soup_message_headers_append(headers, header.name.c_str(), header.value.c_str());
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  // Answers the request; this has to run on the main thread.
  webkit_uri_scheme_request_finish_with_response(finish.request.get(), response.get());
}

// Any thread. Finishes on the main context: at once when called there.
void finish_on_main(Finish finish) {
  // Moved to the heap so it lives until the default main context runs it; the destroy notify frees
  // it after the callback.
  auto* owned = new Finish(std::move(finish));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        finish_now(*static_cast<Finish*>(data));
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<Finish*>(data); });
}

// A ReplySink bound to one request. deliver can run on any thread, because the answer is finished
// through finish_on_main.
class SchemeReply final : public ReplySink {
 public:
  explicit SchemeReply(WebKitURISchemeRequest* request) : request_(ref(request)) {}

  // The answer-kind header tells the bridge how to read the body. Json answers carry
  // application/json, Bytes answers application/octet-stream, and Error answers kErrorStatus with
  // plain text.
  void deliver(Answer answer) noexcept override {
    try {
      Finish finish{std::move(request_), 200, {}, {}, {}};
      switch (answer.kind) {
        case AnswerKind::Json:
          finish.content_type = "application/json";
          finish.headers = {{std::string(kAnswerKindHeader), "json"}};
          finish.body = bytes_of(std::move(answer.text));
          break;
        case AnswerKind::Bytes:
          finish.content_type = "application/octet-stream";
          finish.headers = {{std::string(kAnswerKindHeader), "bytes"}};
          finish.body = bytes_of(std::move(answer.bytes));
          break;
        case AnswerKind::Error:
          finish.status = kErrorStatus;
          finish.content_type = "text/plain";
          finish.headers = {{std::string(kAnswerKindHeader), "error"}};
          finish.body = bytes_of(std::move(answer.text));
          break;
      }
      finish_on_main(std::move(finish));
    } catch (...) {
      // No memory to answer with: the request stays open, as a page
      // whose call never ends; nothing else is harmed.
    }
  }

 private:
  // Holds its own reference, so the request stays alive until deliver moves it into the Finish.
  Object<WebKitURISchemeRequest> request_;
};

// Copies every request header in iteration order; a request with no header object yields empty
// Headers.
Headers headers_of(WebKitURISchemeRequest* request) {
  Headers headers;
  SoupMessageHeaders* soup = webkit_uri_scheme_request_get_http_headers(request);
  if (soup == nullptr) return headers;
  SoupMessageHeadersIter iter;
  soup_message_headers_iter_init(&iter, soup);
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&iter, &name, &value)) headers.add(name, value);
  return headers;
}

// Reads the body stream to its end in 64 KiB chunks. For example, a 150000-byte body arrives as
// 65536, 65536 and 18928 bytes. The loop stops at end (0) or on a read error (-1), keeping what
// was read so far.
Bytes body_of(WebKitURISchemeRequest* request) {
  Bytes body;
  Object<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  if (stream == nullptr) return body;
  std::uint8_t buffer[65536];
  for (;;) {
    const gssize got = g_input_stream_read(stream.get(), buffer, sizeof buffer, nullptr, nullptr);
    if (got <= 0) break;
    body.insert(body.end(), buffer, buffer + got);
  }
  return body;
}

// For example, "say%20hi" becomes "say hi"; a decode that returns null yields an empty string.
std::string percent_decoded(std::string_view text) {
  char* decoded = g_uri_unescape_segment(text.data(), text.data() + text.size(), nullptr);
  std::string out = decoded != nullptr ? decoded : "";
  g_free(decoded);
  return out;
}

// Answers on the calling thread at once, with kind header "error" and the text as body; it takes
// its own reference to the request.
void answer_error_now(WebKitURISchemeRequest* request, unsigned status, std::string text) {
  Finish finish{ref(request), status, "text/plain", {{std::string(kAnswerKindHeader), "error"}}, {}};
  finish.body = bytes_of(std::move(text));
  finish_now(finish);
}

// The origin must be followed by '/', so an address whose host merely begins with the origin's
// text is not local.
bool is_local_uri(std::string_view uri) {
  return uri.starts_with(kOrigin) && uri.size() > kOrigin.size() && uri[kOrigin.size()] == '/';
}

}  // namespace

// The handler gets no user data: each request finds its window through the view's data. The scheme
// is marked secure and CORS-enabled in the context's security manager.
void register_scheme(WebKitWebContext* context) {
  const std::string scheme(kScheme);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), &GtkAppWindow::on_scheme_request, nullptr,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

// restarts_ reads context_ after it has been moved in, which relies on context_ being declared
// before restarts_.
GtkAppWindow::GtkAppWindow(const WindowSettings& settings, WebHooks hooks, WindowContext context)
    : settings_(settings),
      hooks_(std::move(hooks)),
      context_(std::move(context)),
      restarts_(context_.clock),
      alive_(std::make_shared<std::atomic<GtkAppWindow*>>(this)) {
  // The wake-up may run on any thread. It schedules deliver_batch as an idle source on the default
  // main context, capturing alive_ rather than this, so a wake-up after destruction finds null.
  queue_ = std::make_shared<DeliveryQueue>([alive = alive_] {
    auto* owned = new std::shared_ptr<std::atomic<GtkAppWindow*>>(alive);
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          GtkAppWindow* window = (*static_cast<std::shared_ptr<std::atomic<GtkAppWindow*>>*>(data))->load();
          if (window != nullptr) window->deliver_batch();
          return G_SOURCE_REMOVE;
        },
        owned, [](gpointer data) { delete static_cast<std::shared_ptr<std::atomic<GtkAppWindow*>>*>(data); });
  });
}

core::Result<std::unique_ptr<GtkAppWindow>> GtkAppWindow::create(GtkApplication* application,
                                                                 const WindowSettings& settings, WebHooks hooks,
                                                                 WindowContext context) {
  // new instead of make_unique, because the constructor is private.
  std::unique_ptr<GtkAppWindow> self(new GtkAppWindow(settings, std::move(hooks), std::move(context)));
  self->window_ = GTK_WINDOW(gtk_application_window_new(application));
  GtkWindow* window = self->window_;
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  // Hints are set only when either minimum is set; the unset one becomes 0.
  if (settings.min_width || settings.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = settings.min_width.value_or(0);
    geometry.min_height = settings.min_height.value_or(0);
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window, settings.resizable);
  gtk_window_set_decorated(window, settings.decorations);
  if (settings.maximized) gtk_window_maximize(window);

  // The box holds the menu bar at its start and the view, or later the notice, at its end.
  self->box_ = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), self->box_);

  Object<WebKitUserContentManager> content(webkit_user_content_manager_new());
  const std::string pattern = std::string(kOrigin) + "/*";
  const char* allow[] = {pattern.c_str(), nullptr};
  const std::string script(bridge_script());
  UserScript bridge(webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                           WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), bridge.get());
  self->view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", self->context_.web_context,
                                             "user-content-manager", content.get(), nullptr));
  WebKitSettings* web_settings = webkit_web_view_get_settings(self->view_);
  webkit_settings_set_enable_developer_extras(web_settings, settings.devtools);
  apply_page_rendering(web_settings);
  // Every handler gets self.get() as data, so detach can disconnect them all by that pointer.
  g_object_set_data(G_OBJECT(self->view_), kWindowKey, self.get());
  g_signal_connect(self->view_, "decide-policy", G_CALLBACK(&GtkAppWindow::on_decide_policy), self.get());
  g_signal_connect(self->view_, "create", G_CALLBACK(&GtkAppWindow::on_create), self.get());
  g_signal_connect(self->view_, "load-changed", G_CALLBACK(&GtkAppWindow::on_load_changed), self.get());
  g_signal_connect(self->view_, "web-process-terminated", G_CALLBACK(&GtkAppWindow::on_web_process_terminated),
                   self.get());
  // Expand and fill let the view take all space below the menu bar.
  gtk_box_pack_end(GTK_BOX(self->box_), GTK_WIDGET(self->view_), TRUE, TRUE, 0);

  // Page 0 is never shown: the first commit replaces it with page 1.
  self->page_ = std::make_shared<PageView>(self->queue_, 0);
  self->load_page();
  // For a hidden window, the box and its children are still shown, so a later show() displays them
  // all.
  if (settings.visible) gtk_widget_show_all(GTK_WIDGET(window));
  else gtk_widget_show_all(self->box_);
  return self;
}

// Wake-ups still queued find nothing to deliver to, and channels fail
// their sends.
GtkAppWindow::~GtkAppWindow() {
  // Cleared first, so idle, timeout and async callbacks already queued find null.
  alive_->store(nullptr);
  if (page_ != nullptr) page_->end();
}

// After this, scheme requests from the view are answered 404, and no signal of the view reaches
// this object.
void GtkAppWindow::detach() {
  g_object_set_data(G_OBJECT(view_), kWindowKey, nullptr);
  g_signal_handlers_disconnect_by_data(view_, this);
}

core::Status GtkAppWindow::show() {
  gtk_widget_show(GTK_WIDGET(window_));
  return {};
}

core::Status GtkAppWindow::unminimize() {
  gtk_window_deiconify(window_);
  return {};
}

core::Status GtkAppWindow::set_focus() {
  gtk_window_present(window_);
  return {};
}

core::Status GtkAppWindow::hide() {
  gtk_widget_hide(GTK_WIDGET(window_));
  return {};
}

void GtkAppWindow::set_menu_bar(GtkWidget* menu_bar) {
  // Destroying the old bar also removes it from the box; null leaves the window with no bar.
  if (menu_bar_ != nullptr) gtk_widget_destroy(menu_bar_);
  menu_bar_ = menu_bar;
  if (menu_bar == nullptr) return;
  // Packed at the start, above the view.
  gtk_box_pack_start(GTK_BOX(box_), menu_bar, FALSE, FALSE, 0);
  gtk_widget_show_all(menu_bar);
}

// Strips leading slashes so exactly one joins origin and page: "index.html", "/index.html" and
// "//index.html" all give the origin followed by "/index.html".
void GtkAppWindow::load_page() {
  std::string page = settings_.page;
  while (page.starts_with('/')) page.erase(0, 1);
  webkit_web_view_load_uri(view_, (std::string(kOrigin) + "/" + page).c_str());
}

// Always runs from the main loop later, even with delay 0. A plain function pointer means callers
// pass lambdas that capture nothing; the window comes back as the argument.
void GtkAppWindow::soon(void (*work)(GtkAppWindow&), unsigned delay_ms) {
  struct Later {
    std::shared_ptr<std::atomic<GtkAppWindow*>> alive;
    void (*work)(GtkAppWindow&);
  };
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, delay_ms,
      [](gpointer data) -> gboolean {
        auto* later = static_cast<Later*>(data);
        if (GtkAppWindow* window = later->alive->load()) later->work(*window);
        return G_SOURCE_REMOVE;
      },
      new Later{alive_, work}, [](gpointer data) { delete static_cast<Later*>(data); });
}

void GtkAppWindow::page_ended(WebKitWebProcessTerminationReason reason) {
  // Once given up, further ends change nothing.
  if (life_ == PageLife::GivenUp) return;
  // Its channels fail their sends from now on, so that their senders (the
  // engine's meters) let them go; calls still open finish into the void.
  page_->end();
  // What the page had not taken yet goes, and everything until the next
  // page commits, counted for one line.
  dropped_ += queue_->drop_all();
  const std::string ended = "[desktop] the page of window " + settings_.label + " ended: its web process " +
                            std::string(termination_text(reason));
  // PageRestarts counts the ends by the context's clock and decides between reloading and giving
  // up.
  if (restarts_.page_ended() == PageEndAnswer::Reload) {
    life_ = PageLife::Ended;
    core::diagnostic(ended + "; loading the page again");
    // Not from inside WebKit's own handling of the end.
    soon([](GtkAppWindow& window) {
      // Checked again, because another end counted before this runs may already have moved life_
      // to GivenUp.
      if (window.life_ == PageLife::Ended) window.load_page();
    });
    return;
  }
  // No commit will come to report the dropped count, so it is reported here.
  life_ = PageLife::GivenUp;
  core::diagnostic(ended + ", " + std::to_string(restarts_.recent_ends()) +
                   " times within a minute; the window loads the page no more and says so");
  report_dropped();
  show_given_up_notice();
}

// Writes one line with the count and resets it; a count of zero writes nothing.
void GtkAppWindow::report_dropped() {
  if (dropped_ == 0) return;
  core::diagnostic("[desktop] dropped " + std::to_string(dropped_) +
                   " events and channel messages meant for the page of window " + settings_.label +
                   " that ended");
  dropped_ = 0;
}

// The view is hidden and the label is packed at the end in its place. It wraps at about 60
// characters, is centered and drawn at 1.3 times the size; the widget name lets styling find it.
void GtkAppWindow::show_given_up_notice() {
  gtk_widget_hide(GTK_WIDGET(view_));
  notice_ = gtk_label_new(kGivenUpNotice);
  GtkLabel* label = GTK_LABEL(notice_);
  gtk_label_set_line_wrap(label, TRUE);
  gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(label, 60);
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_scale_new(1.3));
  gtk_label_set_attributes(label, attributes);
  pango_attr_list_unref(attributes);
  gtk_widget_set_name(notice_, "page-given-up");
  gtk_box_pack_end(GTK_BOX(box_), notice_, TRUE, TRUE, 0);
  gtk_widget_show(notice_);
}

// Only the latest failing page is remembered, so each page number is reported at most once.
void GtkAppWindow::delivery_failed(std::uint64_t page, std::string text) {
  // Failures of a page that has gone, or of one whose first failure is
  // known already, add nothing.
  if (life_ != PageLife::Shown || page != page_->page() || failure_page_ == page) return;
  failure_page_ = page;
  failure_text_ = std::move(text);
  // Waits the grace period so that a process end, or a new commit, can move the state first.
  soon([](GtkAppWindow& window) { window.say_delivery_failure(); }, kDeliveryFailureGraceMs);
}

void GtkAppWindow::say_delivery_failure() {
  // For example, page 3 fails at 0 ms and its process end at 200 ms sets Ended, so nothing is said
  // at 1000 ms. If page 4 has committed by then, 3 differs from 4 and nothing is said either.
  if (life_ != PageLife::Shown || failure_page_ != page_->page()) return;
  core::diagnostic("[desktop] events and channel messages did not reach the page: " + failure_text_ +
                   " (said once for this page)");
}

void GtkAppWindow::deliver_batch() {
  std::vector<Delivery> batch = queue_->take_batch();
  if (batch.empty()) return;
  // Only a shown page takes deliveries. While Ended they are counted as dropped; after GivenUp
  // they go silently.
  if (life_ != PageLife::Shown) {
    if (life_ == PageLife::Ended) dropped_ += batch.size();
    return;
  }
  // The script call takes numbers, strings and dictionaries only: one
  // character per delivery ('0' an event, '1' a channel message), and the
  // names and texts as dictionaries keyed by the delivery's index.
  std::string kinds;
  GVariantBuilder names;
  GVariantBuilder texts;
  g_variant_builder_init(&names, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_init(&texts, G_VARIANT_TYPE("a{sv}"));
  std::size_t count = 0;
  // With current page 2, a batch of event "tick", a channel-5 message of page 2 and a channel
  // message of page 1 gives kinds "01", names {"0": "tick", "1": "5"} and their texts. The page-1
  // message is skipped and not counted as dropped.
  for (const Delivery& d : batch) {
    // A channel message of an earlier page has nobody to go to.
    if (d.kind == Delivery::Kind::Channel && d.page != page_->page()) continue;
    const std::string index = std::to_string(count);
    kinds.push_back(d.kind == Delivery::Kind::Event ? '0' : '1');
    g_variant_builder_add(&names, "{sv}", index.c_str(), g_variant_new_string(d.name.c_str()));
    g_variant_builder_add(&texts, "{sv}", index.c_str(), g_variant_new_string(d.json_text.c_str()));
    ++count;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&arguments, "{sv}", "kinds", g_variant_new_string(kinds.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "names", g_variant_builder_end(&names));
  g_variant_builder_add(&arguments, "{sv}", "texts", g_variant_builder_end(&texts));
  GVariant* args = g_variant_builder_end(&arguments);
  // When every delivery was skipped, the still floating arguments are sunk and released and no
  // call is made.
  if (count == 0) {
    g_variant_unref(g_variant_ref_sink(args));
    return;
  }
  const std::string body(kDeliverBatchBody);
  // The callback owns the BatchCall through the unique_ptr, whatever the outcome.
  webkit_web_view_call_async_javascript_function(
      view_, body.c_str(), static_cast<gssize>(body.size()), args, nullptr, nullptr, nullptr,
      [](GObject* view, GAsyncResult* result, gpointer data) {
        std::unique_ptr<BatchCall> call(static_cast<BatchCall*>(data));
        GError* raw = nullptr;
        Object<JSCValue> value(
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &raw));
        gio::Error error(raw);
        // A page still loading has no bridge yet and takes nothing, without
        // a failure.
        if (error == nullptr || g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) return;
        if (GtkAppWindow* window = call->alive->load()) {
          window->delivery_failed(call->page, gio::error_text(error.get()));
        }
      },
      new BatchCall{alive_, page_->page()});
}

void GtkAppWindow::on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // A request from a view with no window, or from a detached one, gets 404.
  auto* self = view != nullptr ? static_cast<GtkAppWindow*>(g_object_get_data(G_OBJECT(view), kWindowKey)) : nullptr;
  if (self == nullptr) {
    answer_error_now(request, 404, "no window for this request");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string_view p = path != nullptr ? path : "";
  // The command is the rest of the path after kCallPath, percent-decoded; any method other than
  // POST gets 405.
  if (p.starts_with(kCallPath)) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    if (method == nullptr || std::strcmp(method, "POST") != 0) {
      answer_error_now(request, 405, "calls are POST requests");
      return;
    }
    self->serve_call(request, percent_decoded(p.substr(kCallPath.size())));
    return;
  }
  self->serve_asset(request);
}

// The headers decide the body kind before the body is read. A raw body is passed as bytes, and any
// other body must parse as JSON or gets kErrorStatus. The reply holds the request until the routed
// call answers.
void GtkAppWindow::serve_call(WebKitURISchemeRequest* request, std::string command) {
  Headers headers = headers_of(request);
  // A form post or a link carries no such header: refused before its body
  // is read.
  const core::Result<CallBody> kind = call_body_kind(headers);
  if (!kind.ok()) {
    answer_error_now(request, kNotFromBridgeStatus, kind.error().text);
    return;
  }
  Bytes bytes = body_of(request);
  Body body;
  if (kind.value() == CallBody::Raw) {
    body = Body::raw(std::move(bytes));
  } else {
    core::Result<Body> parsed =
        parse_json_body(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!parsed.ok()) {
      answer_error_now(request, kErrorStatus, std::move(parsed).error().text);
      return;
    }
    body = std::move(parsed).value();
  }
  InvokeRequest call;
  call.reply = Reply(std::make_unique<SchemeReply>(request));
  call.command = std::move(command);
  call.body = std::move(body);
  call.headers = std::move(headers);
  // Channels opened by this call belong to the current page load and fail once it ends.
  call.view = page_;
  call.states = context_.states;
  call.runtime = context_.runtime;
  const gchar* page = webkit_web_view_get_uri(view_);
  // The window label names both the window and the webview; the page URL is empty while the view
  // has none.
  const CallOrigin origin{.window = settings_.label, .webview = settings_.label, .page_url = page != nullptr ? page : ""};
  route_call(*context_.modules, *context_.app, origin, std::move(call));
}

// The asset server and hook run on the runtime's worker, which holds its own reference to the
// request. Without an asset server the answer is 404, text/plain, with an empty body. The hook
// sees the response before it is moved into the Finish.
void GtkAppWindow::serve_asset(WebKitURISchemeRequest* request) {
  const char* uri_text = webkit_uri_scheme_request_get_uri(request);
  std::string uri = uri_text != nullptr ? uri_text : "";
  // Files are decompressed whole; a worker does it, the main thread only
  // finishes the request.
  context_.runtime->spawn([request = ref(request), uri = std::move(uri), assets = context_.assets,
                           hook = hooks_.on_response]() mutable {
    Finish finish{std::move(request), 404, "text/plain", {}, {}};
    if (assets) {
      AssetResponse response = assets(uri);
      if (hook) hook(uri, response);
      finish.status = response.status;
      finish.content_type = std::move(response.content_type);
      finish.headers = std::move(response.headers);
      finish.body = bytes_of(std::move(response.body));
    }
    finish_on_main(std::move(finish));
  });
}

gboolean GtkAppWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                        WebKitPolicyDecisionType type, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  // Other decisions, such as responses, get WebKit's default handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* target = webkit_navigation_action_get_request(action);
  const char* uri = target != nullptr ? webkit_uri_request_get_uri(target) : nullptr;
  const std::string_view u = uri != nullptr ? uri : "";
  // A form posted to the command path, in any frame or a new window, would
  // run a command: nothing goes there but the bridge's own requests.
  if (is_call_address(u)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // "create" follows and answers it, once.
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Local pages, about:blank and about:srcdoc load as usual; any other address is refused and
  // passed to on_new_window, whose result is ignored.
  if (is_local_uri(u) || u == "about:blank" || u == "about:srcdoc") return FALSE;
  // The view never leaves the application's own pages; web links go to the
  // browser the way a new window's would.
  webkit_policy_decision_ignore(decision);
  if (self->hooks_.on_new_window) (void)self->hooks_.on_new_window(u);
  return TRUE;
}

GtkWidget* GtkAppWindow::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  WebKitURIRequest* target = webkit_navigation_action_get_request(action);
  const char* uri = target != nullptr ? webkit_uri_request_get_uri(target) : nullptr;
  // A request with no address is reported as an empty string.
  if (self->hooks_.on_new_window) (void)self->hooks_.on_new_window(uri != nullptr ? uri : "");
  // Whatever the handler says, the view opens no second window.
  return nullptr;
}

void GtkAppWindow::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* self = static_cast<GtkAppWindow*>(data);
  // Only a commit starts a new page load.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // The old page's channels end before the replacement view, numbered one higher, takes its place.
  self->page_->end();
  self->page_ = std::make_shared<PageView>(self->queue_, self->page_->page() + 1);
  // A page committing after a process end resumes deliveries and reports what was dropped
  // meanwhile.
  if (self->life_ == PageLife::Ended) {
    self->life_ = PageLife::Shown;
    self->report_dropped();
  }
}

void GtkAppWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                             gpointer data) {
  static_cast<GtkAppWindow*>(data)->page_ended(reason);
}

}  // namespace mirelon::shell::gtk
