#pragma once
// The notification plugin over libnotify: "notify" shows a desktop
// notification (title and body of the page's options); the permission is
// always granted ("is_permission_granted" true, "request_permission"
// "granted"). The page script and Windows flag of other shells have no
// counterpart here.

#include "shell/api/desktop_app.h"

namespace mirelon::desktop {

class NotificationPlugin final : public shell::ShellPlugin {
 public:
  // `app_name` names the sender to the notification server.
  explicit NotificationPlugin(std::string app_name) : app_name_(std::move(app_name)) {}
  std::string_view name() const override { return "notification"; }
  bool invoke(std::string_view command, shell::InvokeRequest& request, shell::DesktopApp& app) override;

 private:
  std::string app_name_;
};

}  // namespace mirelon::desktop
