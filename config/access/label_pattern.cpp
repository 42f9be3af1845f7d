#include "config/access/label_pattern.h"

namespace mirelon::config {
namespace {

bool run_matches_at(std::string_view run, std::string_view subject, std::size_t at) {
  if (subject.size() - at < run.size()) return false;
  for (std::size_t i = 0; i < run.size(); ++i)
    if (run[i] != '?' && run[i] != subject[at + i]) return false;
  return true;
}

}  // namespace

LabelPattern::LabelPattern(std::string text) : text_(std::move(text)) {
  literal_ = text_.find_first_of("*?") == std::string::npos;
  std::size_t start = 0;
  while (true) {
    const std::size_t star = text_.find('*', start);
    runs_.push_back(text_.substr(start, star - start));
    if (star == std::string::npos) break;
    start = star + 1;
  }
}

bool LabelPattern::matches(std::string_view subject) const noexcept {
  if (literal_) return subject == text_;
  // The first run is anchored at the start, the last at the end; each run
  // between them matches at its earliest place, which leaves the most room
  // for the runs after it.
  const std::string_view first = runs_.front();
  const std::string_view last = runs_.back();
  if (runs_.size() == 1) return subject.size() == first.size() && run_matches_at(first, subject, 0);
  if (subject.size() < first.size() + last.size()) return false;
  if (!run_matches_at(first, subject, 0)) return false;
  if (!run_matches_at(last, subject, subject.size() - last.size())) return false;
  std::size_t at = first.size();
  const std::size_t end = subject.size() - last.size();
  for (std::size_t r = 1; r + 1 < runs_.size(); ++r) {
    const std::string_view run = runs_[r];
    while (at + run.size() <= end && !run_matches_at(run, subject, at)) ++at;
    if (at + run.size() > end) return false;
    at += run.size();
  }
  return true;
}

}  // namespace mirelon::config
