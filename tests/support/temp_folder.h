#pragma once
// A fresh folder under the system's temporary folder for one test, removed
// with its contents when the object goes.

#include <filesystem>
#include <string>
#include <string_view>

namespace mirelon::test {

class TempFolder {
 public:
  // Throws std::runtime_error when no folder can be made.
  explicit TempFolder(std::string_view prefix = "mirelon");
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// A file's whole content as bytes; empty when it cannot be read.
std::string read_file(const std::filesystem::path& path);

}  // namespace mirelon::test
