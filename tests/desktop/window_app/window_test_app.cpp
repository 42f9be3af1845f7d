// mirelon-window-test-app PAGE: the program's start-up, setup and GTK shell
// with the test pages, the null output, a browser opener that prints what
// it would open (links and the sign-in page alike), and test commands in front of the application's command
// handler. The window tests start it under scripts/with-desktop and read
// its standard output: "REPORT {...}" from the page, "OPENED url", and at
// exit "ENGINE stream open|closed".

#include <gtk/gtk.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <chrono>
#include <thread>

#include "account/loopback_sign_in.h"
#include "commands/native/engine_services.h"
#include "desktop/menu_events.h"
#include "desktop/plugins/notification_plugin.h"
#include "desktop/plugins/process_plugin.h"
#include "desktop/run.h"
#include "engine/output/null_host.h"
#include "midi/fake/fake_midi_layer.h"
#include "shell/api/channel.h"
#include "shell/gtk/gtk_desktop.h"
#include "shell/gtk/gtk_window.h"
#include "tests/desktop/window_app/test_pages.h"
#include "tests/desktop/window_app/x11_probe.h"

namespace mirelon::test {
namespace {

// Set by the setup wrapper in main before the application's own setup runs. The test commands, the
// probe and the menu helpers dereference it without a check, so they rely on setup having run
// first.
shell::DesktopApp* g_app = nullptr;
// Guards g_kept between test_keep_channel, which replaces the kept channel, and test_send_kept,
// which sends on it.
std::mutex g_kept_mutex;
std::optional<shell::IpcChannel> g_kept;

// Flushes after every line. The output is read while the program still runs, and a stdout
// redirected to a file would otherwise hold lines in its buffer.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Atomic because print_opened runs on worker threads while test_opened reads the count from the
// command handler.
std::atomic<int> g_opened{0};

// The system browser's stand-in; links and sign-in pages come from worker
// threads.
core::Status print_opened(std::string_view url) {
  print_line("OPENED " + std::string(url));
  ++g_opened;
  return {};
}

// The shell configuration of the test runs. The given page becomes the only window's page, named
// "main" in the access rule and looked up by that name everywhere else, and it is served by
// serve_test_page.
shell::ShellConfig test_context(std::string page) {
  shell::ShellConfig config;
  config.identity = {"Mirelon", "0.7.3", "app.mirelon.desktop"};
  shell::WindowSettings main;
  main.page = std::move(page);
  main.title = "Mirelon";
  main.width = 1280;
  main.height = 800;
  main.min_width = 900;
  main.min_height = 600;
  main.create_at_start = false;
  main.title_hidden = true;
  main.title_bar_style = shell::TitleBarStyle::Overlay;
  config.windows.push_back(main);
  // 16 * 16 * 4 = 1024 bytes, four per pixel in RGBA order. The loop writes the page colour into
  // each pixel and sets alpha to 255, so the icon is fully opaque.
  shell::Icon icon{16, 16, std::vector<std::uint8_t>(16 * 16 * 4, 0)};
  for (std::size_t i = 0; i < icon.rgba.size(); i += 4) {
    icon.rgba[i] = kPageRed;
    icon.rgba[i + 1] = kPageGreen;
    icon.rgba[i + 2] = kPageBlue;
    icon.rgba[i + 3] = 255;
  }
  config.default_window_icon = icon;
  config.assets = &serve_test_page;
  // A stand-in for the configuration's access rules: the application's
  // commands and a few shell commands, from the application's pages only.
  config.access = [](std::string_view command, const shell::CallOrigin& origin) -> core::Status {
    // std::less<> makes the set transparent, so contains takes the string_view command without
    // building a std::string.
    static const std::set<std::string, std::less<>> granted = {
        "plugin:app|name",        "plugin:app|version",      "plugin:path|join",
        "plugin:process|exit",    "plugin:process|restart",  "plugin:image|from_path",
        "plugin:notification|notify"};
    const bool local = origin.window == "main" && origin.page_url.starts_with("mirelon://localhost/");
    // Commands without the "plugin:" prefix (the application's and the test_ ones) pass. Plugin
    // commands pass only if listed, so "plugin:app|app_hide" from the main page gets "Command
    // plugin:app|app_hide not allowed by ACL".
    if (local && (!command.starts_with("plugin:") || granted.contains(command))) return {};
    return core::fail("Command " + std::string(command) + " not allowed by ACL");
  };
  return config;
}

// Reads the main window's state as JSON: size, mapping, title, decoration, the minimum size (only
// where the X11 hints have one), the menu bar's labels with "-" for separators, and the page
// colour under the menu bar. Without a GTK window it returns the string "no window".
nlohmann::json probe() {
  auto* window = dynamic_cast<shell::gtk::GtkAppWindow*>(g_app->window("main"));
  if (window == nullptr) return "no window";
  GtkWindow* gtk = window->gtk_window();
  nlohmann::json out;
  int width = 0;
  int height = 0;
  gtk_window_get_size(gtk, &width, &height);
  out["size"] = {width, height};
  out["mapped"] = gtk_widget_get_mapped(GTK_WIDGET(gtk)) == TRUE;
  out["title"] = gtk_window_get_title(gtk);
  if (auto hint = minimum_size_hint(gtk)) out["minimum"] = {hint->first, hint->second};
  out["decorated"] = gtk_window_get_decorated(gtk) == TRUE;
  // The window's single child is treated as a container. A menu bar is looked for only as its
  // first child; without one, "menuBar" is empty and "menuBarHeight" is 0.
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(gtk));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  int menu_height = 0;
  nlohmann::json bar = nlohmann::json::array();
  if (children != nullptr && GTK_IS_MENU_BAR(children->data)) {
    menu_height = gtk_widget_get_allocated_height(GTK_WIDGET(children->data));
    GList* items = gtk_container_get_children(GTK_CONTAINER(children->data));
    for (GList* i = items; i != nullptr; i = i->next) {
      nlohmann::json entry = {{"label", gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))}};
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(i->data));
      nlohmann::json labels = nlohmann::json::array();
      GList* subitems = submenu != nullptr ? gtk_container_get_children(GTK_CONTAINER(submenu)) : nullptr;
      for (GList* s = subitems; s != nullptr; s = s->next) {
        labels.push_back(GTK_IS_SEPARATOR_MENU_ITEM(s->data) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(s->data)));
      }
      g_list_free(subitems);
      entry["items"] = labels;
      bar.push_back(entry);
    }
    g_list_free(items);
  }
  // g_list_free releases only the lists that gtk_container_get_children returned; the widgets stay
  // owned by their containers.
  g_list_free(children);
  out["menuBar"] = bar;
  out["menuBarHeight"] = menu_height;
  // The pixel is sampled at the middle of the area below the menu bar. For a 1280 x 800 window
  // with a 30-pixel bar, x = 640 and y = 30 + 770 / 2 = 415; its byte offset is y * rowstride + x
  // * channels.
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(gtk)), 0, 0, width, height);
  if (shot != nullptr) {
    const int x = width / 2;
    const int y = menu_height + (height - menu_height) / 2;
    const guchar* pixel =
        gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    out["pageColour"] = {pixel[0], pixel[1], pixel[2]};
    if (const char* file = std::getenv("MIRELON_TEST_SCREENSHOT")) gdk_pixbuf_save(shot, file, "png", nullptr, nullptr);
    g_object_unref(shot);
  }
  return out;
}

// The item of the window's menu bar found by its labels (the submenu's,
// then the item's), or null.
GtkMenuItem* menu_bar_item(const std::string& submenu_label, const std::string& item_label) {
  // Walks the menu bar in the same way as probe and stops at the first match. Labels are compared
  // as GTK stores them, mnemonic underscores included, so the probe's "_Exit" is looked up by that
  // text.
  auto* window = dynamic_cast<shell::gtk::GtkAppWindow*>(g_app->window("main"));
  if (window == nullptr) return nullptr;
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window->gtk_window()));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkMenuItem* found = nullptr;
  if (children != nullptr && GTK_IS_MENU_BAR(children->data)) {
    GList* items = gtk_container_get_children(GTK_CONTAINER(children->data));
    for (GList* i = items; i != nullptr && found == nullptr; i = i->next) {
      if (submenu_label != gtk_menu_item_get_label(GTK_MENU_ITEM(i->data))) continue;
      GtkWidget* submenu = gtk_menu_item_get_submenu(GTK_MENU_ITEM(i->data));
      GList* subitems = submenu != nullptr ? gtk_container_get_children(GTK_CONTAINER(submenu)) : nullptr;
      for (GList* s = subitems; s != nullptr; s = s->next) {
        if (!GTK_IS_SEPARATOR_MENU_ITEM(s->data) && item_label == gtk_menu_item_get_label(GTK_MENU_ITEM(s->data))) {
          found = GTK_MENU_ITEM(s->data);
          break;
        }
      }
      g_list_free(subitems);
    }
    g_list_free(items);
  }
  g_list_free(children);
  return found;
}

// Whether the engine's output stream is open.
bool engine_stream_open() {
  // Checks g_app because at_exit calls this too. It is false when no AudioEngine state is
  // registered.
  auto engine = g_app != nullptr ? g_app->states().get<engine::AudioEngine>() : nullptr;
  return engine != nullptr && engine->status().stream_active();
}

// A click of the first mouse button at (x, y) of the web view, as GTK
// delivers a person's: the page takes it for a user's gesture.
void click(double x, double y) {
  // Each event holds its own reference to the target window, which gdk_event_free releases. When
  // the view has no GdkWindow of its own, its allocation offset is added so that (x, y) stays
  // relative to the view.
  auto* window = dynamic_cast<shell::gtk::GtkAppWindow*>(g_app->window("main"));
  GtkWidget* view = GTK_WIDGET(window->web_view());
  GdkWindow* target = gtk_widget_get_window(view);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  GtkAllocation at;
  gtk_widget_get_allocation(view, &at);
  // Motion first, so the pointer is over the point before the press. gtk_main_do_event dispatches
  // each event at once, before the next is built.
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      event->motion.window = GDK_WINDOW(g_object_ref(target));
      event->motion.x = x + (gtk_widget_get_has_window(view) ? 0 : at.x);
      event->motion.y = y + (gtk_widget_get_has_window(view) ? 0 : at.y);
      event->motion.time = GDK_CURRENT_TIME;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(target));
      event->button.x = x + (gtk_widget_get_has_window(view) ? 0 : at.x);
      event->button.y = y + (gtk_widget_get_has_window(view) ? 0 : at.y);
      event->button.button = 1;
      event->button.time = GDK_CURRENT_TIME;
      // The release carries the first button's mask, since that button was down just before it.
      if (type == GDK_BUTTON_RELEASE) event->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(event, pointer);
    gtk_main_do_event(event);
    gdk_event_free(event);
  }
}

// The window's notice in place of its page, once it shows.
GtkWidget* given_up_notice() {
  // Returns the last mapped label among the box's children. It is null until the notice is mapped,
  // which is what the polling timer in end_page waits for.
  auto* window = dynamic_cast<shell::gtk::GtkAppWindow*>(g_app->window("main"));
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window->gtk_window()));
  GList* children = gtk_container_get_children(GTK_CONTAINER(box));
  GtkWidget* notice = nullptr;
  for (GList* c = children; c != nullptr; c = c->next) {
    if (GTK_IS_LABEL(c->data) && gtk_widget_get_mapped(GTK_WIDGET(c->data))) notice = GTK_WIDGET(c->data);
  }
  g_list_free(children);
  return notice;
}

// Ends the page's web process from the main loop, as a crash would. After
// the third end, waits until the window shows its notice, reports what it
// shows and ends the program.
void end_page() {
  // Counts the ends over every call. The first two only end the web process. The third adds a 50
  // ms timer that polls given_up_notice, returning G_SOURCE_CONTINUE until the notice shows, then
  // reports its text and whether the web view is still visible, saves a screenshot if one is asked
  // for, and exits with 0.
  static int ends = 0;
  auto* window = dynamic_cast<shell::gtk::GtkAppWindow*>(g_app->window("main"));
  webkit_web_view_terminate_web_process(window->web_view());
  if (++ends < 3) return;
  g_timeout_add(50, [](gpointer) -> gboolean {
    GtkWidget* notice = given_up_notice();
    if (notice == nullptr) return G_SOURCE_CONTINUE;
    auto* main = dynamic_cast<shell::gtk::GtkAppWindow*>(g_app->window("main"));
    nlohmann::json seen = {{"notice", gtk_label_get_text(GTK_LABEL(notice))},
                           {"pageShown", gtk_widget_get_visible(GTK_WIDGET(main->web_view())) == TRUE}};
    if (const char* file = std::getenv("MIRELON_TEST_SCREENSHOT")) {
      GtkWindow* gtk = main->gtk_window();
      int width = 0;
      int height = 0;
      gtk_window_get_size(gtk, &width, &height);
      if (GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(GTK_WIDGET(gtk)), 0, 0, width, height)) {
        gdk_pixbuf_save(shot, file, "png", nullptr, nullptr);
        g_object_unref(shot);
      }
    }
    print_line("REPORT " + seen.dump());
    g_app->exit(0);
    return G_SOURCE_REMOVE;
  }, nullptr);
}

// The test commands; false leaves the call to the application's handler.
bool test_command(shell::InvokeRequest& request) {
  // Every name with the "test_" prefix comes here; an unknown one returns false, so the
  // application's handler still gets it. A body that is not JSON leaves args as a null JSON value.
  const std::string& name = request.command;
  if (!name.starts_with("test_")) return false;
  const nlohmann::json args = request.body.json_value() != nullptr ? *request.body.json_value() : nlohmann::json();
  if (name == "test_sync") {
    request.reply.answer_json(args.value("value", nlohmann::json()));
  } else if (name == "test_async") {
    // The reply is moved into the completion, which answers once the blocking task has returned
    // the value.
    request.runtime->spawn_blocking([value = args.value("value", nlohmann::json())] { return value; },
                                    [reply = std::move(request.reply)](auto outcome) mutable {
                                      reply.answer_json(outcome.value());
                                    });
  } else if (name == "test_wait") {
    // A command that runs for a while: tried by hand with 130 s, the page's
    // call stays open and is answered.
    request.runtime->spawn_blocking(
        [seconds = args.value("seconds", 1)] { std::this_thread::sleep_for(std::chrono::seconds(seconds)); },
        [reply = std::move(request.reply)](auto) mutable { reply.answer_json("waited"); });
  } else if (name == "test_raw") {
    // Answers with the bytes of the "x-test" header, or "(none)", followed by the raw body, or by
    // 'J' when the body is not raw. A header "AB" and a body 1, 2, 3 give 65, 66, 1, 2, 3.
    shell::Bytes out;
    const std::string header(request.headers.find("x-test").value_or("(none)"));
    out.assign(header.begin(), header.end());
    if (const shell::Bytes* raw = request.body.raw_bytes()) out.insert(out.end(), raw->begin(), raw->end());
    else out.push_back('J');
    request.reply.answer_bytes(std::move(out));
  } else if (name == "test_error") {
    request.reply.answer_error("it went wrong");
  } else if (name == "test_emit") {
    // Answers before emitting; the result of emit is ignored.
    request.reply.answer_json(nullptr);
    (void)g_app->emit(args.at("name").get<std::string>(), nlohmann::ordered_json(args.at("payload")));
  } else if (name == "test_channel") {
    // The channel is parsed against the calling view. After the answer, a detached thread owning a
    // copy of the channel sends 0 through count - 1 in order, and ignores each send's result.
    auto channel = shell::parse_channel(args.at("onEvent").get<std::string>(), request.view);
    const int count = args.at("count").get<int>();
    request.reply.answer_json(nullptr);
    std::thread([channel = channel.value(), count] {
      for (int i = 0; i < count; ++i) (void)channel.send(i);
    }).detach();
  } else if (name == "test_keep_channel") {
    std::lock_guard lock(g_kept_mutex);
    // Replaces any channel kept before.
    g_kept = shell::parse_channel(args.at("onEvent").get<std::string>(), request.view).value();
    request.reply.answer_json(nullptr);
  } else if (name == "test_send_kept") {
    std::lock_guard lock(g_kept_mutex);
    core::Status sent = g_kept ? g_kept->send("late") : core::fail("no channel kept");
    // Either outcome comes back as a JSON string, not as an error reply: "sent", or the failure's
    // text, such as "no channel kept".
    request.reply.answer_json(sent.ok() ? std::string("sent") : sent.error().text);
  } else if (name == "test_probe") {
    request.reply.answer_json(probe());
  } else if (name == "test_menu") {
    // Answers first, since handling the menu event can hide or close the window or end the
    // program. The commands below that act on the window do the same.
    request.reply.answer_json(nullptr);
    desktop::handle_menu_event(*g_app, args.at("id").get<std::string>());
  } else if (name == "test_engine") {
    request.reply.answer_json(nlohmann::json{{"streamOpen", engine_stream_open()}});
  } else if (name == "test_activate_menu") {
    // The real menu item, activated as GTK does when a person picks it.
    GtkMenuItem* item = menu_bar_item(args.at("menu").get<std::string>(), args.at("item").get<std::string>());
    // An unknown menu or item label gives an error reply, and nothing is activated.
    if (item == nullptr) {
      request.reply.answer_error("no such menu item");
    } else {
      request.reply.answer_json(nullptr);
      gtk_menu_item_activate(item);
    }
  } else if (name == "test_click") {
    request.reply.answer_json(nullptr);
    click(args.at("x").get<double>(), args.at("y").get<double>());
  } else if (name == "test_hide") {
    request.reply.answer_json(nullptr);
    (void)g_app->window("main")->hide();
  } else if (name == "test_close") {
    request.reply.answer_json(nullptr);
    auto* window = dynamic_cast<shell::gtk::GtkAppWindow*>(g_app->window("main"));
    // gtk_window_close sends the window the same close request a window manager's close button
    // does.
    gtk_window_close(window->gtk_window());
  } else if (name == "test_end_page") {
    request.reply.answer_json(nullptr);
    // Not from inside WebKit's handling of this very request.
    g_idle_add([](gpointer) -> gboolean {
      end_page();
      return G_SOURCE_REMOVE;
    }, nullptr);
  } else if (name == "test_opened") {
    // The number of browser openings so far, counting links and sign-in pages alike.
    request.reply.answer_json(g_opened.load());
  } else if (name == "test_report") {
    // The whole argument object goes on one line after "REPORT ", for the test to parse.
    print_line("REPORT " + args.dump());
    request.reply.answer_json(nullptr);
  } else {
    return false;
  }
  return true;
}

}  // namespace
}  // namespace mirelon::test

// The page comes from the first argument, or "index.html" when there is none.
int main(int argc, char** argv) {
  using namespace mirelon;
  const std::string page = argc > 1 ? argv[1] : "index.html";
  desktop::RunParams params;
  params.build_context = [page] { return test::test_context(page); };
  params.build_shell = [](shell::AppBuilder builder, shell::ShellConfig config) {
    // Test commands are tried first. The application's handler gets the rest, and an empty handler
    // counts as not handled.
    builder.command_handler = [inner = std::move(builder.command_handler)](shell::InvokeRequest& request) {
      return test::test_command(request) || (inner && inner(request));
    };
    builder.setup = [inner = std::move(builder.setup)](shell::DesktopApp& app) {
      // Stored before the inner setup, so test commands and helpers called while setup runs
      // already find the application.
      test::g_app = &app;
      return inner(app);
    };
    return shell::gtk::build_gtk_shell(std::move(builder), std::move(config));
  };
  // The engine plays into the null output host, and MIDI comes from the fake layer, so the window
  // needs no audio or MIDI devices.
  params.setup.make_engine = [](std::shared_ptr<shell::AppHandle> app) {
    return engine::AudioEngine::create(commands::shell_engine_services(app, engine::output::make_null_host()));
  };
  params.setup.keep_awake = shell::gtk::make_dbus_keep_awake();
  params.setup.make_midi_state = [] {
    return std::make_shared<midi::MidiState>(std::make_shared<midi::FakeMidiLayer>(), core::shared_system_clock());
  };
  params.setup.open_in_browser = &test::print_opened;
  // The sign-in waits for a browser that never calls back: what counts is
  // whether its page was opened.
  params.commands.sign_in = std::make_shared<account::LoopbackSignIn>(account::LoopbackSignInOptions{
      .open_url = &test::print_opened});
  params.notification = std::make_unique<desktop::NotificationPlugin>("Mirelon");
  params.process = std::make_unique<desktop::ProcessPlugin>();
  // Runs after the exit event. The engine line reports what its shutdown left, and only then does
  // finish_process end the process with the run's outcome.
  params.at_exit = [argv](const shell::RunOutcome& outcome) {
    // After the exit event: what its engine shutdown left.
    test::print_line(std::string("ENGINE stream ") + (test::engine_stream_open() ? "open" : "closed"));
    desktop::finish_process(outcome, argv);
  };
  desktop::run_app(std::move(params));
  return 0;
}
