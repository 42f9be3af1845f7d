/*
 * Turns GLib's user data directory into the application's data folder, and refuses a missing,
 * empty or relative directory.
 */
#include "shell/data_folder/data_folder.h"

#include <glib.h>

#include <string>

#include "core/base/text.h"

namespace mirelon::shell {

core::Result<std::filesystem::path> data_folder_under(const char* user_data_dir) {
  // Null and empty both fail before any path is built.
  if (user_data_dir == nullptr || *user_data_dir == '\0') {
    return core::fail("the per-user data folder is unknown: no user data directory");
  }
  std::filesystem::path base(user_data_dir);
  if (!base.is_absolute()) {
    return core::fail("the per-user data folder is unknown: the user data directory `" +
                      core::escape_for_log(user_data_dir) + "` is not an absolute path");
  }
  // For example, /home/u/.local/share gives /home/u/.local/share/app.mirelon.desktop.
  return base / kAppDataFolderName;
}

core::Result<std::filesystem::path> user_data_folder() {
  return data_folder_under(g_get_user_data_dir());
}

}  // namespace mirelon::shell
