/*
 * Turns an extra channel kind into its reserved id: Click gives "__click__", any other value
 * "__cues__".
 */
#include "engine/state/engine_records.h"

namespace mirelon::engine {

std::string_view extra_channel_id(ExtraChannel channel) noexcept {
  return channel == ExtraChannel::Click ? kClickChannelId : kCuesChannelId;
}

}  // namespace mirelon::engine
