#include "engine/controls/transport_rules.h"

#include <cmath>
#include <limits>
#include <type_traits>

#include "core/base/saturate.h"
#include "core/base/units.h"

namespace mirelon::engine {

core::MixerCommand play_command(double offset_sec, double fade_in_sec, double pre_roll_sec,
                                std::uint32_t rate) noexcept {
  return core::MixerCommand::Play{
      .start_frame = core::seconds_to_frames(offset_sec, rate),
      .pre_roll_frames = core::seconds_to_frames(pre_roll_sec, rate),
      .fade_frames = core::seconds_to_frames_u32(fade_in_sec, rate),
      .start_gain = kSilentStartGain,
  };
}

double requested_position_sec(double offset_sec) noexcept {
  return offset_sec > 0.0 ? offset_sec : 0.0;  // NaN compares false as well
}

core::MixerCommand crossfade_command(double duration_sec, bool fade, std::uint64_t token,
                                     std::uint32_t rate) noexcept {
  return core::MixerCommand::CrossfadeOut{
      .fade = fade,
      .frames = core::seconds_to_frames_u32(duration_sec, rate),
      .target = kSilentStartGain,
      .token = token,
  };
}

core::Clock::time_point crossfade_deadline(core::Clock::time_point now, double duration_sec) noexcept {
  using TimePoint = core::Clock::time_point;
  using Duration = core::Clock::duration;
  using Rep = Duration::rep;
  static_assert(std::is_signed_v<Rep> && sizeof(Rep) == sizeof(std::uint64_t));
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr auto kTicksPerMs =
      static_cast<std::uint64_t>(std::chrono::duration_cast<Duration>(std::chrono::milliseconds{1}).count());
  static_assert(kTicksPerMs >= 1);

  // Whole milliseconds; a negative or NaN duration counts as 0, a huge one
  // saturates.
  const auto duration_ms = core::saturate_cast<std::uint64_t>(duration_sec * 1000.0);
  const auto grace_ms = static_cast<std::uint64_t>(kCrossfadeGrace.count());
  const std::uint64_t total_ms = duration_ms > kMax - grace_ms ? kMax : duration_ms + grace_ms;

  // The room left before the clock's largest instant, in unsigned
  // arithmetic so that an instant before the epoch cannot overflow it.
  const TimePoint latest = TimePoint::max();
  const auto now_ticks = static_cast<std::uint64_t>(now.time_since_epoch().count());
  const std::uint64_t room_ticks = static_cast<std::uint64_t>(latest.time_since_epoch().count()) - now_ticks;
  if (total_ms > room_ticks / kTicksPerMs) return latest;
  // The sum lies between now and the largest instant, so it fits the
  // signed count; the unsigned addition never overflows a signed type.
  return TimePoint(Duration(static_cast<Rep>(now_ticks + total_ms * kTicksPerMs)));
}

}  // namespace mirelon::engine
