// The engine's threads around a rendering mixer: several threads post
// commands that carry shared sounds, the render thread renders, the
// housekeeping thread frees what comes back. Every reference must come home
// and nothing may race (the ThreadSanitizer build runs this).

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/core/mixer/mixer_rig.h"

namespace mirelon::core {
namespace {

TEST(MixerThreadsTest, SoundsPostedFromManyThreadsComeBackThroughTheRetireQueue) {
  test::MixerRig rig;
  auto source = test::constant_source(20000, 0.25f, 0.25f);
  auto clip = CueClip::make(std::vector<float>(300, 0.5f)).value();
  const ClickVoice voice{1000.0, 1.0, 0.01};
  auto click = ClickTrack::build(std::vector<double>{0.0, 0.1, 0.2}, {}, std::span(&voice, 1), 48000).value();
  rig.set_song({test::stem(source), test::stem(source), test::extra(TrackKind::Click, click), test::extra(TrackKind::Cue)});
  rig.play(0);

  std::atomic<bool> posting{true};
  std::atomic<int> posters_left{3};
  std::atomic<std::uint64_t> rendered{0};
  std::atomic<std::uint64_t> freed_through{0};
  // A render takes every command queued when it starts and any that arrive
  // while it drains; posters that never wait could make one render retire
  // more than the retire queue holds, which the mixer then abandons by
  // design. So each poster waits for a new buffer after every 100 rounds:
  // one render then sees at most two rounds of each, 800 commands.
  const auto pace = [&rendered](int i) {
    if (i % 100 != 99) return;
    const std::uint64_t seen = rendered.load();
    while (rendered.load() == seen) std::this_thread::yield();
  };
  const auto post_or_release = [&rig](MixerCommand command) {
    // What the engine does with a command the queue will not take.
    if (!rig.commands->try_push(command)) release_payload(command);
  };
  std::vector<std::thread> posters;
  posters.emplace_back([&] {
    for (int i = 0; i < 3000; ++i) {
      post_or_release(MixerCommand::swap_stem_source(i % 3, source));
      pace(i);
    }
    --posters_left;
  });
  posters.emplace_back([&] {
    for (int i = 0; i < 3000; ++i) {
      post_or_release(MixerCommand::schedule_cue(static_cast<std::uint64_t>(i), clip));
      pace(i);
    }
    --posters_left;
  });
  posters.emplace_back([&] {
    for (int i = 0; i < 3000; ++i) {
      post_or_release(MixerCommand::set_click({false, false, 0, 1, 1.0f, 0.0f, nullptr}, i % 2 == 0 ? click : nullptr));
      post_or_release(MixerCommand::SetStemGain{0, static_cast<float>(i % 10) / 10.0f});
      pace(i);
    }
    --posters_left;
  });
  // The render thread starts a buffer only once a housekeeping pass that
  // began after its previous buffer has finished, so the retire queue never
  // overflows into abandonment however the threads are scheduled; the two
  // still run side by side.
  std::thread housekeeping([&] {
    while (posting.load()) {
      const std::uint64_t through = rendered.load();
      free_retired_objects(*rig.retired);
      freed_through.store(through);
      std::this_thread::yield();
    }
  });
  std::thread render([&] {
    std::vector<float> buffer(2 * 256);
    const auto render_one = [&] {
      while (freed_through.load() < rendered.load()) std::this_thread::yield();
      rig.mixer->render(buffer, 2);
      rendered.fetch_add(1);
    };
    while (posters_left.load() > 0) render_one();
    render_one();  // applies whatever was posted last
    rig.commands->try_push(MixerCommand::UnloadSong{});
    render_one();
  });
  for (auto& poster : posters) poster.join();
  render.join();
  posting.store(false);
  housekeeping.join();
  free_retired_objects(*rig.retired);

  EXPECT_EQ(source->ref_count_for_testing(), 1u);
  EXPECT_EQ(clip->ref_count_for_testing(), 1u);
  EXPECT_EQ(click->ref_count_for_testing(), 1u);
}

}  // namespace
}  // namespace mirelon::core
