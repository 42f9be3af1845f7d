#pragma once
// A Wayland compositor of the test's own: weston on its headless backend
// with the pixman renderer, with a runtime folder and a socket of its own,
// so that a program started with environment() runs as a native Wayland
// client. weston's headless backend offers no seat (no keyboard, no
// pointer).

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mirelon::test {

class HeadlessWeston {
 public:
  // Starts weston with its runtime folder and log under `folder`, and waits
  // for its socket; failure() says why when it does not come.
  explicit HeadlessWeston(const std::filesystem::path& folder);
  // Ends weston.
  ~HeadlessWeston();
  HeadlessWeston(const HeadlessWeston&) = delete;
  HeadlessWeston& operator=(const HeadlessWeston&) = delete;

  const std::optional<std::string>& failure() const { return failure_; }
  // For the client: GDK_BACKEND=wayland, the socket and runtime folder,
  // and no X11 display.
  std::vector<std::string> environment() const;

 private:
  std::filesystem::path runtime_;
  std::filesystem::path log_;
  pid_t pid_ = 0;
  std::optional<std::string> failure_;
};

}  // namespace mirelon::test
