/*
 * Picks a stream configuration in one pass over the device's ranges, keeping two candidates among
 * the f32 ranges. One is the range with the most channels overall; the other is the range with the
 * most channels that covers the wanted rate. The second is used whenever it exists. Otherwise the
 * first is used, with the wanted rate clamped into its bounds.
 */
#include "engine/devices/stream_config.h"

#include <algorithm>
#include <fmt/format.h>

namespace mirelon::engine {

core::Result<output::StreamConfig> pick_stream_config(std::uint32_t wanted_rate_hz,
                                                      std::span<const output::ConfigRange> ranges) {
  const output::ConfigRange* most_channels = nullptr;
  const output::ConfigRange* most_channels_playing_rate = nullptr;
  // `>=` so that the last of equal channel counts wins.
  const auto more = [](const output::ConfigRange* best, const output::ConfigRange& range) {
    return best == nullptr || range.channels >= best->channels;
  };
  for (const output::ConfigRange& range : ranges) {
    if (range.format != output::SampleFormat::F32) continue;
    if (more(most_channels, range)) most_channels = &range;
    const bool plays_rate =
        range.min_sample_rate_hz <= wanted_rate_hz && wanted_rate_hz <= range.max_sample_rate_hz;
    if (plays_rate && more(most_channels_playing_rate, range)) most_channels_playing_rate = &range;
  }
  if (most_channels == nullptr) return core::fail("device has no f32 output config");
  if (most_channels_playing_rate != nullptr) {
    return output::StreamConfig{most_channels_playing_rate->channels, wanted_rate_hz};
  }
  // The smaller bound is taken as low so that clamp always gets low <= high, even when a range
  // reports its bounds reversed. For example, min 96000, max 48000 and wanted 44100 give low 48000
  // and rate 48000. A range of 8000 to 48000 with wanted 96000 gives 48000.
  const std::uint32_t low = std::min(most_channels->min_sample_rate_hz, most_channels->max_sample_rate_hz);
  const std::uint32_t rate = std::clamp(wanted_rate_hz, low, most_channels->max_sample_rate_hz);
  return output::StreamConfig{most_channels->channels, rate};
}

core::Result<output::StreamConfig> choose_stream_config(const output::Device& device) {
  const auto default_config = device.default_config();
  if (!default_config.ok()) return core::fail(fmt::format("default config: {}", default_config.error().text));
  const auto ranges = device.supported_configs();
  if (!ranges.ok()) return core::fail(fmt::format("supported configs: {}", ranges.error().text));
  return pick_stream_config(default_config->sample_rate_hz, ranges.value());
}

}  // namespace mirelon::engine
