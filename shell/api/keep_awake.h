#pragma once
// The platform's keep-awake request: the display kept on and the system
// kept from sleeping when idle, for as long as a request is held.

#include <memory>
#include <string>

#include "core/base/result.h"

namespace mirelon::shell {

struct KeepAwakeReason {
  std::string application;  // "Mirelon"
  std::string identifier;   // "app.mirelon.desktop"
  std::string reason;       // "Playing audio"
};

// A held request; destroying it releases it.
class KeepAwakeRequest {
 public:
  virtual ~KeepAwakeRequest() = default;
};

class KeepAwake {
 public:
  virtual ~KeepAwake() = default;
  // The calling thread (the main thread); may block up to the platform's
  // bounded answer time. A held request, or the system's refusal as text.
  virtual core::Result<std::unique_ptr<KeepAwakeRequest>> take(const KeepAwakeReason& reason) = 0;
};

}  // namespace mirelon::shell
