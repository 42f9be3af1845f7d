/*
 * Keeps the times of recent page ends, dropping any older than the window, and once three fall
 * within it answers GiveUp for good.
 */
#include "shell/gtk/page_restarts.h"

namespace mirelon::shell::gtk {

PageEndAnswer PageRestarts::page_ended() {
  const core::Clock::time_point now = clock_->now();
  while (!ends_.empty() && now - ends_.front() >= kPageEndsWindow) ends_.pop_front();
  ends_.push_back(now);
  if (ends_.size() >= kPageEndsToGiveUp) given_up_ = true;
  return given_up_ ? PageEndAnswer::GiveUp : PageEndAnswer::Reload;
}

}  // namespace mirelon::shell::gtk
