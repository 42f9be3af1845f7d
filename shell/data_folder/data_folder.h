#pragma once
// The per-user data folder: GLib's user data directory (XDG_DATA_HOME, else
// $HOME/.local/share) joined with the application's identifier. The stem
// cache lives in it; without one the engine runs with the cache disabled.

#include <filesystem>
#include <string_view>

#include "core/base/result.h"

namespace mirelon::shell {

inline constexpr std::string_view kAppDataFolderName = "app.mirelon.desktop";

// The folder under a user data directory as GLib reports it. GLib reports
// whatever the environment says, so a missing, empty or relative directory
// (XDG_DATA_HOME relative, or unset with HOME empty) fails with a text that
// says so: a relative folder would follow the process's working directory.
core::Result<std::filesystem::path> data_folder_under(const char* user_data_dir);

// Any thread; never blocks. The application's per-user data folder. GLib
// reads the environment once per process, on its first use.
core::Result<std::filesystem::path> user_data_folder();

}  // namespace mirelon::shell
