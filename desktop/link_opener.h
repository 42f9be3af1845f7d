#pragma once
// The page's web links, opened in the system browser away from the main
// thread: GIO's launch can wait there for long (a browser that D-Bus
// starts, a sandbox's portal, a slow disk) while the window stands still.
// A thread of the opener's own (`mirelon-links`) opens the links one after
// the other, in the order the page asked, and ends when none is left.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/base/result.h"

namespace mirelon::desktop {

// Opens a URL in the default browser; the program's comes with the account
// services, tests pass a fake. Called on the opener's thread; may block.
using BrowserOpener = std::function<core::Status(std::string_view url)>;

// Links that may wait while another is being opened; one more is refused.
inline constexpr std::size_t kLinksWaiting = 16;

class LinkOpener {
 public:
  explicit LinkOpener(BrowserOpener open);

  // Any thread; never blocks. Queues `url` and starts the opener's thread
  // if none runs. A link that fails, at once or on that thread, is written
  // as "failed to open {} in the system browser: {}", the address without
  // its query and fragment (they may carry tokens). Links queued when the
  // opener goes are still opened.
  void open(std::string url);

  // Any thread; never blocks for long. No link waits or is being opened.
  bool idle() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace mirelon::desktop
