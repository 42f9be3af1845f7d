#pragma once
// A temporary folder that a death test's child shares with its parent. The
// child runs the test again from its start, so the folder is made once, by
// the parent, and handed down in an environment variable, which is unset
// again when the parent's object goes (the folder with it). Made when the
// object is, so that the parent has made it before any child starts.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tests/support/temp_folder.h"

namespace mirelon::test {

class DeathTestFolder {
 public:
  // `variable` hands the folder down; `prefix` begins its name.
  DeathTestFolder(std::string variable, std::string_view prefix);
  ~DeathTestFolder();
  DeathTestFolder(const DeathTestFolder&) = delete;
  DeathTestFolder& operator=(const DeathTestFolder&) = delete;

  // In the parent, the folder it made; in a child, the parent's.
  const std::filesystem::path& path() const { return path_; }

 private:
  std::string variable_;
  std::optional<TempFolder> made_;
  std::filesystem::path path_;
};

}  // namespace mirelon::test
