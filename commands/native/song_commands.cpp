// The song commands' bodies: each calls the AudioEngine method of its name,
// which makes every check on songs, stems and generations; the engine's
// error texts are answered as they stand.
#include "commands/native/song_commands.h"

#include <utility>

#include "commands/dispatch/answers.h"

namespace mirelon::commands {

// The song id, generation and stem list are captured by value, so the BlockingWork owns everything
// it needs after the command returns; the shared engine pointer keeps the engine alive until the
// work has run.
core::Result<BlockingWork> native_load_song(std::shared_ptr<engine::AudioEngine> engine, std::string song_id,
                                            std::uint64_t generation, std::vector<StemLoadConfig> stems) {
  return BlockingWork([engine = std::move(engine), song_id = std::move(song_id), generation,
                       stems = std::move(stems)]() mutable {
    // song_id is moved out of the capture, so this closure yields a meaningful answer only on its
    // first run.
    auto loaded = engine->load_song(std::move(song_id), generation, stems);
    // Moving the failed Result lets its error text be moved, not copied, into the error answer.
    if (!loaded) return answer_error(std::move(loaded).error().text);
    // On success the LoadSongResult is written as durationSec and extras.
    return answer_record(*loaded);
  });
}

core::Result<BlockingWork> native_prefetch_song(std::shared_ptr<engine::AudioEngine> engine, std::string song_id,
                                                std::uint64_t generation, std::vector<StemLoadConfig> stems) {
  return BlockingWork([engine = std::move(engine), song_id = std::move(song_id), generation,
                       stems = std::move(stems)]() mutable {
    // Same shape as native_load_song, with a PrefetchResult answered on success.
    auto prefetched = engine->prefetch_song(std::move(song_id), generation, stems);
    if (!prefetched) return answer_error(std::move(prefetched).error().text);
    return answer_record(*prefetched);
  });
}

core::Result<BlockingWork> native_swap_variant(std::shared_ptr<engine::AudioEngine> engine,
                                               std::vector<VariantStem> stems) {
  return BlockingWork([engine = std::move(engine), stems = std::move(stems)] {
    // swap_variant returns nothing here, so once it returns the work answers null whatever the
    // swap did.
    engine->swap_variant(stems);
    return answer_null();
  });
}

core::Result<BlockingWork> native_get_mipmap(std::shared_ptr<engine::AudioEngine> engine, std::string song_id) {
  return BlockingWork([engine = std::move(engine), song_id = std::move(song_id)] {
    // song_id is only read, since this lambda is not mutable and its captures are const.
    auto mipmap = engine->get_mipmap(song_id);
    if (!mipmap) return answer_error(std::move(mipmap).error().text);
    // The mipmap goes out as a raw answer rather than as JSON, moved out of the Result.
    return shell::Answer::raw(std::move(mipmap).value());
  });
}

// The synchronous song commands answer null whatever the engine did, so the page cannot tell from
// the answer whether the song or generation was known.
shell::Answer native_cancel_load(engine::AudioEngine& engine, std::string song_id, std::uint64_t generation) {
  engine.cancel_load(song_id, generation);
  return answer_null();
}

shell::Answer native_prepare_for_new_song(engine::AudioEngine& engine, std::string song_id) {
  engine.prepare_for_new_song(song_id);
  return answer_null();
}

shell::Answer native_evict_song(engine::AudioEngine& engine, std::string song_id) {
  engine.evict_song(song_id);
  return answer_null();
}

shell::Answer native_dispose_all(engine::AudioEngine& engine) {
  engine.dispose_all();
  return answer_null();
}

}  // namespace mirelon::commands
