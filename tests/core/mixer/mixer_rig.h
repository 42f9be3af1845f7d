#pragma once
// A mixer with its queues, status and meter buffer, driven the way the
// engine drives it: post commands, render buffers, read what comes back.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/mixer/mixer.h"

namespace mirelon::core::test {

// Prepared audio whose frame i is (left(i), right(i)).
template <class Left, class Right>
Ref<PcmSource> make_source(std::uint64_t frames, Left left, Right right, std::uint32_t rate = 48000) {
  std::vector<float> samples(2 * frames);
  for (std::uint64_t i = 0; i < frames; ++i) {
    samples[2 * i] = left(i);
    samples[2 * i + 1] = right(i);
  }
  return PcmSource::in_memory(std::move(samples), rate);
}

inline Ref<PcmSource> constant_source(std::uint64_t frames, float left, float right) {
  return make_source(frames, [left](std::uint64_t) { return left; }, [right](std::uint64_t) { return right; });
}

// Frame i reads (i + 1, -(i + 1)) / 2^20: every frame tells where it came from.
inline Ref<PcmSource> counting_source(std::uint64_t frames) {
  return make_source(
      frames, [](std::uint64_t i) { return static_cast<float>(i + 1) / 1048576.0f; },
      [](std::uint64_t i) { return -static_cast<float>(i + 1) / 1048576.0f; });
}

inline TrackSpec stem(Ref<PcmSource> source, float gain = 1.0f, float pan = 0.0f, std::uint16_t left = 0,
                      std::uint16_t right = 1) {
  TrackSpec spec;
  spec.source = std::move(source);
  spec.gain = gain;
  spec.pan = pan;
  spec.left = left;
  spec.right = right;
  return spec;
}

inline TrackSpec extra(TrackKind kind, Ref<ClickTrack> click = nullptr, float gain = 1.0f) {
  TrackSpec spec;
  spec.kind = kind;
  spec.click = std::move(click);
  spec.gain = gain;
  return spec;
}

inline std::unique_ptr<SongTable> build_table(std::vector<TrackSpec> specs) {
  auto table = SongTable::build(specs);
  EXPECT_TRUE(table.ok());
  return std::move(*table);
}

struct Retired {
  RetiredKind kind;
  const void* address;
};

class MixerRig {
 public:
  explicit MixerRig(std::uint32_t rate = 48000, std::uint16_t channels = 2, float master_gain = 1.0f)
      : channels_(channels) {
    auto [writer, reader] = make_meter_buffer();
    meters = std::move(reader);
    auto created = Mixer::create(rate, channels, master_gain, {commands, retired, status, std::move(writer)});
    EXPECT_TRUE(created.ok());
    mixer = std::move(*created);
  }

  void post(MixerCommand command) { ASSERT_TRUE(commands->try_push(command)); }
  void set_song(std::vector<TrackSpec> specs) { post(MixerCommand::set_song(build_table(std::move(specs)))); }
  void play(std::uint64_t start = 0, std::uint64_t pre_roll = 0, std::uint32_t fade = 0, float start_gain = 0.0f) {
    post(MixerCommand::Play{start, pre_roll, fade, start_gain});
  }

  // Renders `frames` frames of `channels` (the stream's count unless given).
  std::vector<float> render(std::size_t frames) { return render_samples(frames * channels_, channels_); }
  std::vector<float> render_samples(std::size_t samples, std::uint16_t channels) {
    std::vector<float> buffer(samples, 123.0f);  // render must overwrite every sample
    mixer->render(buffer, channels);
    return buffer;
  }

  // Takes everything off the retire queue, frees it and reports what it was.
  std::vector<Retired> drain_retired() {
    std::vector<Retired> out;
    RetiredObject object;
    while (retired->try_pop(object)) {
      out.push_back({object.kind(), object.address()});
      free_retired(object);
    }
    return out;
  }

  std::uint16_t channels() const { return channels_; }

  std::shared_ptr<CommandQueue> commands = std::make_shared<CommandQueue>();
  std::shared_ptr<RetireQueue> retired = std::make_shared<RetireQueue>();
  std::shared_ptr<MixerStatus> status = std::make_shared<MixerStatus>();
  MeterReader meters;
  std::unique_ptr<Mixer> mixer;

 private:
  std::uint16_t channels_;
};

// Sample (frame, channel) of an interleaved buffer.
inline float at(const std::vector<float>& buffer, std::size_t channels, std::size_t frame, std::size_t channel) {
  return buffer[frame * channels + channel];
}

}  // namespace mirelon::core::test

namespace mirelon::core::test {

// Frame i reads ((i + 1) / 1024, 0): at pan 0 its left output is exactly
// left x amplitude and its right output 0, so a test can tell which frame
// sounded at which level.
inline Ref<PcmSource> left_counting_source(std::uint64_t frames) {
  return make_source(
      frames, [](std::uint64_t i) { return static_cast<float>(i + 1) / 1024.0f; },
      [](std::uint64_t) { return 0.0f; });
}

inline float left_counting_value(std::uint64_t frame) { return static_cast<float>(frame + 1) / 1024.0f; }

// The values a linear ramp from `from` to `to` over `frames` gives, one per
// frame, `count` of them.
inline std::vector<float> ramp_values(float from, float to, std::uint32_t frames, std::size_t count) {
  LinearRamp ramp{from, from, 0.0f, 0};
  ramp.retarget(to, frames);
  std::vector<float> values(count);
  for (float& value : values) value = ramp.advance();
  return values;
}

}  // namespace mirelon::core::test
