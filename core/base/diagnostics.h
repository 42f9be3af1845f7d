#pragma once
// Diagnostics: one line to standard error per event, with the caller's prefix
// ("[native-audio] ", "[midi] ", "[desktop] ") already in the text. There is
// no log file.

#include <functional>
#include <string_view>

namespace mirelon::core {

// Any thread; never blocks for long (one write to standard error, or the
// capturing sink). Writes `line` and a newline in a single write, so lines of
// concurrent threads never interleave.
void diagnostic(std::string_view line);

// Redirects every diagnostic of this process to `sink` while the capture
// lives (the tests read what would have gone to standard error). Captures do
// not nest; the sink may be called from any thread.
class DiagnosticCapture {
 public:
  explicit DiagnosticCapture(std::function<void(std::string_view)> sink);
  ~DiagnosticCapture();
  DiagnosticCapture(const DiagnosticCapture&) = delete;
  DiagnosticCapture& operator=(const DiagnosticCapture&) = delete;
};

}  // namespace mirelon::core
