/*
 * Tests the per-user data folder. data_folder_under appends the app's folder to an absolute user
 * data directory, and refuses a null, empty or relative one with the shown texts. user_data_folder
 * gets that directory from GLib, which reads XDG_DATA_HOME and HOME. Those environment cases run
 * in child processes because GLib reads the environment only once per process.
 */
#include "shell/data_folder/data_folder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace mirelon::shell {
namespace {

TEST(DataFolder, FolderUnderTheUserDataDirectory) {
  struct Case {
    const char* user_data_dir;
    std::optional<std::string> folder;
    std::string error;
  };
  // A trailing slash gives no doubled separator, and the newline in the relative case is shown as
  // \n in the error.
  const Case cases[] = {
      {"/home/ana/.local/share", "/home/ana/.local/share/app.mirelon.desktop", ""},
      {"/data/", "/data/app.mirelon.desktop", ""},
      {nullptr, std::nullopt, "the per-user data folder is unknown: no user data directory"},
      {"", std::nullopt, "the per-user data folder is unknown: no user data directory"},
      {".local/share", std::nullopt,
       "the per-user data folder is unknown: the user data directory `.local/share` is not an "
       "absolute path"},
      {"rel\n", std::nullopt,
       "the per-user data folder is unknown: the user data directory `rel\\n` is not an "
       "absolute path"},
  };
  for (const Case& c : cases) {
    // A null pointer cannot be printed as a trace, so "(null)" stands in its place.
    SCOPED_TRACE(c.user_data_dir == nullptr ? "(null)" : c.user_data_dir);
    core::Result<std::filesystem::path> folder = data_folder_under(c.user_data_dir);
    ASSERT_EQ(folder.ok(), c.folder.has_value());
    if (folder.ok()) {
      EXPECT_EQ(folder->string(), *c.folder);
    } else {
      EXPECT_EQ(folder.error().text, c.error);
    }
  }
}

// GLib reads the environment once per process, so each environment is tried
// in a fresh process: the child sets it, asks, prints the answer and exits.
void print_data_folder_in(const char* xdg_data_home, const char* home) {
  // Unsetting the variable and setting it empty are separate cases; the tests below show that both
  // fall back to HOME.
  if (xdg_data_home == nullptr) {
    unsetenv("XDG_DATA_HOME");
  } else {
    setenv("XDG_DATA_HOME", xdg_data_home, 1);
  }
  setenv("HOME", home, 1);
  core::Result<std::filesystem::path> folder = user_data_folder();
  // Angle brackets around the answer let the death test's pattern match it whole.
  std::fprintf(stderr, "<%s>", folder.ok() ? folder->c_str() : folder.error().text.c_str());
  // The exit code tells success from failure, apart from the printed text.
  std::exit(folder.ok() ? 0 : 1);
}

class DataFolderFromGlib : public testing::Test {
 protected:
  // The threadsafe style runs the test binary again for each death test, so each child starts
  // before GLib has read the environment.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(DataFolderFromGlib, FollowsXdgDataHome) {
  EXPECT_EXIT(print_data_folder_in("/xdg/data", "/home/ana"), testing::ExitedWithCode(0),
              "</xdg/data/app.mirelon.desktop>");
}

TEST_F(DataFolderFromGlib, FallsBackToHome) {
  EXPECT_EXIT(print_data_folder_in(nullptr, "/home/ana"), testing::ExitedWithCode(0),
              "</home/ana/.local/share/app.mirelon.desktop>");
  // An empty XDG_DATA_HOME is treated as an unset one.
  EXPECT_EXIT(print_data_folder_in("", "/home/ana"), testing::ExitedWithCode(0),
              "</home/ana/.local/share/app.mirelon.desktop>");
}

TEST_F(DataFolderFromGlib, NoAbsoluteFolderIsAnError) {
  // GLib answers the relative ".local/share" when HOME is empty.
  EXPECT_EXIT(print_data_folder_in(nullptr, ""), testing::ExitedWithCode(1),
              "<the per-user data folder is unknown: the user data directory `.local/share` is not "
              "an absolute path>");
  // A relative XDG_DATA_HOME is refused like any other relative directory, and only the end of the
  // message is matched.
  EXPECT_EXIT(print_data_folder_in("relative", "/home/ana"), testing::ExitedWithCode(1),
              "is not an absolute path>");
}

}  // namespace
}  // namespace mirelon::shell
