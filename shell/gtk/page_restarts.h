#pragma once
// What a window does when its page's web process ends (a crash, the memory
// limit, a kill): it loads the page again, unless the page has ended
// kPageEndsToGiveUp times within kPageEndsWindow. A page that keeps dying
// would take the machine's time from the music and show nothing anyway, so
// the window then stops reloading and says so.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "core/base/clock.h"

namespace mirelon::shell::gtk {

inline constexpr std::size_t kPageEndsToGiveUp = 3;
inline constexpr std::chrono::seconds kPageEndsWindow{60};

enum class PageEndAnswer : std::uint8_t { Reload, GiveUp };

class PageRestarts {
 public:
  explicit PageRestarts(std::shared_ptr<core::Clock> clock) : clock_(std::move(clock)) {}

  // Main thread. The page's process has ended now: reload, or give up.
  // Once given up, every later end answers GiveUp too.
  PageEndAnswer page_ended();
  // Main thread. How many ends lie within the window, the latest included.
  std::size_t recent_ends() const { return ends_.size(); }

 private:
  std::shared_ptr<core::Clock> clock_;
  std::deque<core::Clock::time_point> ends_;
  bool given_up_ = false;
};

}  // namespace mirelon::shell::gtk
