#pragma once
// The web view a call came from, as the native side needs it: a place to
// deliver the messages of the call's channels. Each backend implements it
// (the GTK window's view, the headless recording view).

#include <cstdint>
#include <string>

#include "core/base/result.h"

namespace mirelon::shell {

class View {
 public:
  virtual ~View() = default;
  // Any thread; never blocks and never waits for the main thread (the meter
  // thread calls it while holding its locks). Queues one message, already
  // written as JSON text, for the page's callback of channel `channel_id`.
  // Fails with ErrorCode::ChannelClosed once the page the channel belongs
  // to has gone (the view loaded another, or its process ended).
  virtual core::Status post_channel_message(std::uint32_t channel_id, std::string json_text) = 0;
};

}  // namespace mirelon::shell
