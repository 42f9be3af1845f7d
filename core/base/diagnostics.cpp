#include "core/base/diagnostics.h"

#include <unistd.h>

#include <mutex>
#include <string>

namespace mirelon::core {
namespace {

// Diagnostics are rare and never written by the render thread, so one lock
// keeps the capture simple.
std::mutex g_sink_mutex;
std::function<void(std::string_view)>* g_sink = nullptr;

}  // namespace

void diagnostic(std::string_view line) {
  {
    std::lock_guard lock(g_sink_mutex);
    if (g_sink != nullptr) {
      (*g_sink)(line);
      return;
    }
  }
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line);
  text.push_back('\n');
  const char* data = text.data();
  std::size_t left = text.size();
  while (left > 0) {
    const ssize_t written = ::write(STDERR_FILENO, data, left);
    if (written <= 0) return;  // nothing sensible to do if stderr is gone
    data += written;
    left -= static_cast<std::size_t>(written);
  }
}

DiagnosticCapture::DiagnosticCapture(std::function<void(std::string_view)> sink) {
  std::lock_guard lock(g_sink_mutex);
  g_sink = new std::function<void(std::string_view)>(std::move(sink));
}

DiagnosticCapture::~DiagnosticCapture() {
  std::lock_guard lock(g_sink_mutex);
  delete g_sink;
  g_sink = nullptr;
}

}  // namespace mirelon::core
