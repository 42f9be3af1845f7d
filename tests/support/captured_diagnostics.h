#pragma once
// Every diagnostic line written while the capture lives, from any thread.

#include <mutex>
#include <string>
#include <vector>

#include "core/base/diagnostics.h"

namespace mirelon::test {

class CapturedDiagnostics {
 public:
  CapturedDiagnostics();
  // Any thread. The lines so far, in the order they were written.
  std::vector<std::string> lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
  core::DiagnosticCapture capture_;
};

}  // namespace mirelon::test
