/*
 * Builds a SongHarness by adding a 44.1 kHz stereo device to the fake host, handing the
 * ScriptedPreparer to the engine harness, starting the engine and opening a stream before the
 * constructor returns. The other members wrap engine calls: request and url build stem lists with
 * predictable URLs, and load and prefetch run on the caller's thread or on a new one. The readers
 * copy engine state while holding its lock. Free helpers build the JSON payloads that tests
 * compare recorded events against.
 */
#include "tests/engine/songs/support/song_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "commands/records/shell_engine_events.h"
#include "engine/songs/song_slots.h"

namespace mirelon::test {

SongHarness::SongHarness() {
  h.fake.add_device({.device_id = "cd", .name = "CD", .default_config = {engine::output::SampleFormat::F32, 2, 44100}});
  // Set before start(), which hands h.preparer to the engine when it is created; assigning it
  // later would not reach that engine.
  h.preparer = preparer;
  h.start();
  h.open_stream();
  // Asks again for the device just opened, so this returns only once the stream thread has
  // finished the open and its restore of the active song; a song loaded earlier could otherwise be
  // reset by that restore.
  h.settle();
}

void SongHarness::select_device(std::string device_id) {
  auto selected = h.engine().select_output_device(std::move(device_id));
  // A failed ASSERT returns from this helper, so settle is skipped and the error text is reported.
  ASSERT_TRUE(selected) << selected.error().text;
  h.settle();
}

std::string SongHarness::url(std::string_view song, std::string_view id) {
  return fmt::format("https://cdn.test/{}/{}.m4a?sig=1", song, id);
}

std::vector<engine::StemLoadConfig> SongHarness::request(std::string_view song,
                                                         std::initializer_list<std::string_view> ids) {
  std::vector<engine::StemLoadConfig> stems;
  for (std::string_view id : ids) {
    engine::StemLoadConfig stem;
    stem.stem_id = std::string(id);
    stem.url = url(song, id);
    stems.push_back(std::move(stem));
  }
  return stems;
}

LoadAnswer SongHarness::load(std::string song_id, std::uint64_t generation, std::vector<engine::StemLoadConfig> stems) {
  return h.engine().load_song(std::move(song_id), generation, stems);
}

std::future<LoadAnswer> SongHarness::load_async(std::string song_id, std::uint64_t generation,
                                                std::vector<engine::StemLoadConfig> stems) {
  // The lambda captures this, so the harness must outlive the returned future; the id and stems
  // are moved in, so the caller's values may go away.
  return std::async(std::launch::async, [this, song_id = std::move(song_id), generation, stems = std::move(stems)] {
    return h.engine().load_song(song_id, generation, stems);
  });
}

PrefetchAnswer SongHarness::prefetch(std::string song_id, std::uint64_t generation,
                                     std::vector<engine::StemLoadConfig> stems) {
  return h.engine().prefetch_song(std::move(song_id), generation, stems);
}

std::future<PrefetchAnswer> SongHarness::prefetch_async(std::string song_id, std::uint64_t generation,
                                                        std::vector<engine::StemLoadConfig> stems) {
  return std::async(std::launch::async, [this, song_id = std::move(song_id), generation, stems = std::move(stems)] {
    return h.engine().prefetch_song(song_id, generation, stems);
  });
}

void SongHarness::play(std::uint64_t frame) {
  // Both sides are set: the engine's playing flag under its lock, then the mixer's transport, with
  // no pre-roll, no fade and unit gain.
  h.engine().lock_state()->playing = true;
  ASSERT_TRUE(h.engine().send_command(
      core::MixerCommand::Play{.start_frame = frame, .pre_roll_frames = 0, .fade_frames = 0, .start_gain = 1.0f}));
}

float SongHarness::render_left(std::size_t frames) {
  const std::vector<float> rendered = h.pump(frames);
  // Output is interleaved stereo, so the last frame's left sample is two from the end: 512 frames
  // give 1024 floats and index 1022. An empty render gives 0.
  return rendered.size() >= 2 ? rendered[rendered.size() - 2] : 0.0f;
}

std::vector<std::string> SongHarness::slot_ids() const {
  std::vector<std::string> ids;
  for (const engine::SongSlot& slot : h.engine().lock_state()->slots) ids.push_back(slot.song_id);
  return ids;
}

std::optional<engine::SongSlot> SongHarness::slot(std::string_view song_id) const {
  auto state = h.engine().lock_state();
  // The pointer points into state->slots, so it is dereferenced while the lock is still held; the
  // optional returned is a copy.
  const engine::SongSlot* found = engine::find_song_slot(state->slots, song_id);
  if (found == nullptr) return std::nullopt;
  return *found;
}

std::optional<std::string> SongHarness::active_song() const { return h.engine().lock_state()->active_song; }

bool SongHarness::loading(std::string_view song_id) const {
  return h.engine().lock_state()->loads.contains(song_id);
}

bool SongHarness::prefetching(std::string_view song_id) const {
  return h.engine().lock_state()->prefetches.contains(song_id);
}

bool SongHarness::repreparing() {
  // The system keeps only the first 15 characters of a thread name, so the reprepare thread shows
  // up as "native-audio-re".
  return std::ranges::count(engine_thread_names(), std::string("native-audio-re")) > 0;
}

bool SongHarness::wait_until(const std::function<bool()>& done) {
  const auto limit = std::chrono::steady_clock::now() + shell::headless::kWaitLimit;
  // The condition is checked before the clock, so one that already holds returns true at once; the
  // limit runs on the steady clock, not on the test's StepClock.
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

std::vector<nlohmann::json> SongHarness::progress() const { return h.events(commands::kLoadProgressEvent); }

nlohmann::json progress_event(std::string_view song_id, std::uint32_t loaded, std::uint32_t total) {
  return {{"songId", song_id}, {"loaded", loaded}, {"total", total}};
}

nlohmann::json error_event(std::string_view kind, std::string_view message, std::optional<std::string_view> stem_id) {
  nlohmann::json event = {{"kind", kind}, {"message", message}};
  // The key appears only when a stem is named, so an expected event without a stem equals only
  // payloads that lack it.
  if (stem_id) event["stemId"] = *stem_id;
  return event;
}

}  // namespace mirelon::test
