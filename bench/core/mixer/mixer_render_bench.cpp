// mixer_render: the time of one 512-frame buffer at 48 kHz for a song of 30
// stems plus the click and cue voices (32 voices, all sounding, varied pan
// and gain, meters on), routed once to the 4 output pairs of an 8-channel
// device and once to one stereo pair. In the same run, the reference: the
// same 32 sources read at the same positions, each sample times its gain
// added into one stereo buffer. The last line gives the worse of the two
// routings.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <span>
#include <vector>

#include "core/mixer/mixer.h"

namespace {

using namespace mirelon::core;
using Clock = std::chrono::steady_clock;

// At 48 kHz a 12 s song is 576000 frames, which is 1125 buffers of 512; the 4200 rendered buffers
// therefore wrap back to the start three times.
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kBufferFrames = 512;
constexpr std::size_t kStems = 30;
constexpr std::size_t kReferenceSources = 32;
constexpr std::uint64_t kSongFrames = 12 * kRate;
constexpr std::size_t kWarmupBuffers = 200;
constexpr std::size_t kMeasuredBuffers = 4000;
// The cue has as many samples as the song has frames, so it stays scheduled across each pass.
constexpr std::uint64_t kCueFrames = kSongFrames;

// Interleaved stereo noise in [-0.5, 0.5), fixed by its seed, so every run reads the same samples
// and each source differs.
Ref<PcmSource> noise(std::uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> sample(-0.5f, 0.5f);
  std::vector<float> samples(2 * kSongFrames);
  for (float& s : samples) s = sample(random);
  return PcmSource::in_memory(std::move(samples), kRate);
}

Ref<ClickTrack> click_track() {
  std::vector<double> times;
  // 48 click times, one every 0.25 s, covering the whole 12 s song; the build result is
  // dereferenced unchecked.
  for (double t = 0.0; t < 12.0; t += 0.25) times.push_back(t);
  const ClickVoice voices[] = {{1500.0, 0.8, 0.25}, {1000.0, 0.6, 0.25}};
  return *ClickTrack::build(times, std::vector<std::uint8_t>{0, 1, 1, 1}, voices, kRate);
}

Ref<CueClip> cue_clip() {
  std::vector<float> samples(kCueFrames);
  // A sawtooth of period 97 samples running from -0.15 up to about 0.147.
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.3f * static_cast<float>((i % 97) / 97.0 - 0.5);
  return *CueClip::make(std::move(samples));
}

struct Timings {
  double median_us = 0.0;
  double p99_us = 0.0;
};

Timings summarize(std::vector<double> microseconds) {
  std::sort(microseconds.begin(), microseconds.end());
  // Index q·(n−1), truncated: with 4000 values the median is element 1999 and the 99th percentile
  // element 3959. The vector must not be empty.
  const auto at = [&](double q) { return microseconds[static_cast<std::size_t>(q * static_cast<double>(microseconds.size() - 1))]; };
  return {at(0.5), at(0.99)};
}

// Each run builds its own mixer with fresh queues and meter buffer, queues the song, play and cue
// commands before the first render, and times only the render calls after the warm-up; the meters
// are read and retired objects freed outside the timed span.
Timings time_mixer(const std::vector<Ref<PcmSource>>& stems, std::uint16_t channels) {
  auto commands = std::make_shared<CommandQueue>();
  auto retired = std::make_shared<RetireQueue>();
  auto status = std::make_shared<MixerStatus>();
  auto [writer, reader] = make_meter_buffer();
  auto mixer = Mixer::create(kRate, channels, 1.0f, {commands, retired, status, std::move(writer)}).value();

  std::vector<TrackSpec> specs;
  // Stem v goes to pair v mod pairs: with 8 channels stem 5 lands on channels 2 and 3; with 2
  // channels every stem lands on 0 and 1.
  const std::uint16_t pairs = channels / 2;
  for (std::size_t v = 0; v < kStems; ++v) {
    TrackSpec spec;
    spec.source = stems[v];
    // Gains cycle through seven values from 0.2 to about 0.71, pans through nine from -1 to 1, so
    // the voices are not all alike.
    spec.gain = 0.2f + 0.6f * static_cast<float>(v % 7) / 7.0f;
    spec.pan = -1.0f + 2.0f * static_cast<float>(v % 9) / 8.0f;
    spec.left = static_cast<std::uint16_t>(2 * (v % pairs));
    spec.right = static_cast<std::uint16_t>(spec.left + 1);
    specs.push_back(spec);
  }
  TrackSpec click;
  click.kind = TrackKind::Click;
  click.click = click_track();
  click.gain = 0.7f;
  click.pan = 0.1f;
  // Channel 6 on the 8-channel device, channel 0 on the stereo pair.
  click.left = click.right = static_cast<std::uint16_t>(channels - 2);  // the click on one channel
  specs.push_back(click);
  TrackSpec cue;
  cue.kind = TrackKind::Cue;
  cue.gain = 0.9f;
  cue.pan = -0.2f;
  cue.left = 0;
  cue.right = 1;
  specs.push_back(cue);
  const Ref<CueClip> clip = cue_clip();

  auto table = SongTable::build(specs);
  commands->try_push(MixerCommand::set_song(std::move(table).value()));
  commands->try_push(MixerCommand::Play{0, 0, 0, 1.0f});
  commands->try_push(MixerCommand::schedule_cue(0, clip));

  std::vector<float> buffer(kBufferFrames * channels);
  std::vector<double> microseconds;
  microseconds.reserve(kMeasuredBuffers);
  std::uint64_t position = 0;
  for (std::size_t i = 0; i < kWarmupBuffers + kMeasuredBuffers; ++i) {
    // Wraps before a buffer would run past the song's end: at position 575488 the last full buffer
    // still renders, and at 576000 it wraps.
    if (position + kBufferFrames > kSongFrames) {
      // Back to the start, where every stem still sounds (a seek empties the cue slots).
      commands->try_push(MixerCommand::Seek{0});
      commands->try_push(MixerCommand::schedule_cue(0, clip));
      position = 0;
    }
    const auto start = Clock::now();
    mixer->render(buffer, channels);
    const auto end = Clock::now();
    position += kBufferFrames;
    reader.read();
    free_retired_objects(*retired);
    if (i >= kWarmupBuffers) microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  return summarize(std::move(microseconds));
}

// The floor: gain x sample of 32 stereo sources into one stereo buffer.
void reference_render(const std::vector<Ref<PcmSource>>& sources, std::span<const float> gains,
                      std::uint64_t position, float* __restrict out) {
  std::fill(out, out + 2 * kBufferFrames, 0.0f);
  for (std::size_t s = 0; s < sources.size(); ++s) {
    const float* __restrict samples = sources[s]->samples().data() + 2 * position;
    const float gain = gains[s];
    // Reads 2·512 floats from `position` onward in each source, so `position` + 512 must not
    // exceed the song's frames.
    for (std::size_t i = 0; i < 2 * kBufferFrames; ++i) out[i] += gain * samples[i];
  }
}

Timings time_reference(const std::vector<Ref<PcmSource>>& sources) {
  std::vector<float> gains(sources.size());
  // The same gain formula as the mixer's stems, so both sides do comparable multiply-adds.
  for (std::size_t s = 0; s < gains.size(); ++s) gains[s] = 0.2f + 0.6f * static_cast<float>(s % 7) / 7.0f;
  std::vector<float> buffer(2 * kBufferFrames);
  std::vector<double> microseconds;
  microseconds.reserve(kMeasuredBuffers);
  std::uint64_t position = 0;
  float sink = 0.0f;
  for (std::size_t i = 0; i < kWarmupBuffers + kMeasuredBuffers; ++i) {
    if (position + kBufferFrames > kSongFrames) position = 0;
    const auto start = Clock::now();
    reference_render(sources, gains, position, buffer.data());
    const auto end = Clock::now();
    // Folds one output sample per buffer into `sink`, so the rendered buffers are used and the
    // loop cannot be dropped.
    sink += buffer[i % buffer.size()];
    position += kBufferFrames;
    if (i >= kWarmupBuffers) microseconds.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  if (sink == 12345.0f) std::printf("%f\n", static_cast<double>(sink));  // keeps the loop's result alive
  return summarize(std::move(microseconds));
}

}  // namespace

int main() {
  std::vector<Ref<PcmSource>> sources;
  for (std::uint32_t s = 0; s < kReferenceSources; ++s) sources.push_back(noise(s + 1));
  const std::vector<Ref<PcmSource>> stems(sources.begin(), sources.begin() + kStems);

  struct Routing {
    const char* name;
    std::uint16_t channels;
  };
  const Routing routings[] = {{"4 pairs of 8 channels", 8}, {"one stereo pair", 2}};
  double worst_ratio = 0.0;
  Timings worst{};
  for (const Routing& routing : routings) {
    // The reference is timed again beside each routing, so each ratio compares times taken close
    // together.
    const Timings reference = time_reference(sources);
    const Timings mixer = time_mixer(stems, routing.channels);
    const double ratio = mixer.median_us / reference.median_us;
    std::printf("%s: mixer median %.1f us p99 %.1f us; reference median %.1f us p99 %.1f us; ratio %.2f\n",
                routing.name, mixer.median_us, mixer.p99_us, reference.median_us, reference.p99_us, ratio);
    // Keeps the routing whose median ratio to its reference is largest; its mixer timings go on
    // the last line.
    if (ratio > worst_ratio) {
      worst_ratio = ratio;
      worst = mixer;
    }
  }
  std::printf("mixer_render: ratio %.2f us_median %.1f us_p99 %.1f\n", worst_ratio, worst.median_us, worst.p99_us);
  return 0;
}
