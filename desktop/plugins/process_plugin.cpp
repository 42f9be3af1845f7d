/*
 * Handles the page's "exit" and "restart" commands. Each answers the page before asking the app to
 * end or restart. Other commands return false.
 */
#include "desktop/plugins/process_plugin.h"

#include <limits>

namespace mirelon::desktop {

bool ProcessPlugin::invoke(std::string_view command, shell::InvokeRequest& request, shell::DesktopApp& app) {
  if (command == "exit") {
    const nlohmann::json* args = request.body.json_value();
    // Without args or a `code` entry, the exit code is 0.
    int code = 0;
    if (args != nullptr && args->is_object() && args->contains("code")) {
      const nlohmann::json& value = args->at("code");
      // The code must be an integer within `int`'s range, e.g. 2147483648 is refused with an error
      // and no exit.
      if (!value.is_number_integer() || value.get<std::int64_t>() < std::numeric_limits<int>::min() ||
          value.get<std::int64_t>() > std::numeric_limits<int>::max()) {
        request.reply.answer_error("invalid args `code` for command `exit`: expected i32");
        return true;
      }
      code = value.get<int>();
    }
    // The answer goes out before `exit` starts the shutdown.
    request.reply.answer_json(nullptr);
    app.exit(code);
    return true;
  }
  if (command == "restart") {
    request.reply.answer_json(nullptr);
    app.restart();
    return true;
  }
  return false;
}

}  // namespace mirelon::desktop
