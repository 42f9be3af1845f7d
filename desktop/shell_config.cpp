/*
 * Translates the shared application context into the shell's configuration: plain fields are
 * copied, and the asset and access callbacks capture the context and consult it on each request.
 */
#include "desktop/shell_config.h"

#include "config/access/access_authority.h"
#include "config/assets/asset_origin.h"
#include "config/assets/asset_server.h"

namespace mirelon::desktop {

shell::ShellConfig shell_config_of(std::shared_ptr<const config::AppContext> context) {
  shell::ShellConfig shell;
  const config::AppConfiguration& app = context->config;
  shell.identity = {app.product_name, app.version, app.identifier};
  shell.windows = app.windows;
  const config::RgbaImageView& icon = context->default_window_icon;
  // An icon with zero width or height leaves the shell's default icon unset.
  if (icon.width > 0 && icon.height > 0) {
    shell.default_window_icon = shell::Icon{icon.width, icon.height, {icon.rgba.begin(), icon.rgba.end()}};
  }
  shell.plugins = app.plugins;
  shell.assets = [context](std::string_view uri) {
    std::string_view path = uri;
    // A URI without the origin prefix is served with its full text as the path.
    if (path.starts_with(config::kAssetOrigin)) path.remove_prefix(config::kAssetOrigin.size());
    return config::serve_asset(*context->assets, context->config.security.policy, path);
  };
  shell.access = [context](std::string_view command, const shell::CallOrigin& origin) {
    return config::check_invocation(context->access, command,
                                    config::Invoker{origin.window, origin.webview, origin.page_url});
  };
  return shell;
}

}  // namespace mirelon::desktop
