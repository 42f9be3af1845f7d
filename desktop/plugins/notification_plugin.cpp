/*
 * Answers the notification commands. The permission commands always say yes, and "notify" shows a
 * libnotify notification from the page's options. libnotify is started on the first "notify" under
 * the plugin's app name. Every command this plugin knows gets an answer, and it returns false only
 * for names it does not handle.
 */
#include "desktop/plugins/notification_plugin.h"

#include <libnotify/notify.h>

#include <string>

#include "shell/dbus/gio_handles.h"

namespace mirelon::desktop {
namespace {

// A missing or non-string entry gives an empty text.
std::string text_of(const nlohmann::json& options, const char* key) {
  const auto it = options.find(key);
  return it != options.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

bool NotificationPlugin::invoke(std::string_view command, shell::InvokeRequest& request, shell::DesktopApp&) {
  if (command == "is_permission_granted") {
    request.reply.answer_json(true);
    return true;
  }
  if (command == "request_permission") {
    request.reply.answer_json("granted");
    return true;
  }
  if (command != "notify") return false;
  const nlohmann::json* args = request.body.json_value();
  // Without an `options` object the options are empty, so the title check below refuses the call.
  const nlohmann::json options = args != nullptr && args->is_object() && args->contains("options") &&
                                         args->at("options").is_object()
                                     ? args->at("options")
                                     : nlohmann::json::object();
  const std::string title = text_of(options, "title");
  if (title.empty()) {
    request.reply.answer_error("a notification needs a title");
    return true;
  }
  // `notify_init` runs only while libnotify is not yet started, so the app name is fixed by the
  // first call that succeeds.
  if (!notify_is_initted() && !notify_init(app_name_.c_str())) {
    request.reply.answer_error("the notification service could not be reached");
    return true;
  }
  const std::string body = text_of(options, "body");
  shell::gio::Object<NotifyNotification> note(
      notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr));
  GError* raw = nullptr;
  const gboolean shown = notify_notification_show(note.get(), &raw);
  shell::gio::Error error(raw);
  if (!shown) {
    request.reply.answer_error("the notification was not shown: " + shell::gio::error_text(error.get()));
  } else {
    // Success answers JSON null.
    request.reply.answer_json(nullptr);
  }
  return true;
}

}  // namespace mirelon::desktop
