#pragma once
// Songs: native_load_song, native_prefetch_song, native_swap_variant,
// native_get_mipmap (asynchronous), native_cancel_load,
// native_prepare_for_new_song, native_evict_song, native_dispose_all
// (synchronous). Each calls the AudioEngine method of its name; the engine
// makes every check on songs, stems and generations.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "commands/dispatch/blocking_work.h"
#include "commands/records/argument_records.h"
#include "core/base/result.h"
#include "engine/audio_engine/audio_engine.h"
#include "shell/api/answer.h"

namespace mirelon::commands {

// Run-time task; never blocks. Blocking work: AudioEngine::load_song;
// answers LoadSongResult.
core::Result<BlockingWork> native_load_song(std::shared_ptr<engine::AudioEngine> engine,
                                            std::string song_id, std::uint64_t generation,
                                            std::vector<StemLoadConfig> stems);
// Run-time task; never blocks. Blocking work: AudioEngine::prefetch_song;
// answers PrefetchResult.
core::Result<BlockingWork> native_prefetch_song(std::shared_ptr<engine::AudioEngine> engine,
                                                std::string song_id, std::uint64_t generation,
                                                std::vector<StemLoadConfig> stems);
// Run-time task; never blocks. Blocking work: AudioEngine::swap_variant; null.
core::Result<BlockingWork> native_swap_variant(std::shared_ptr<engine::AudioEngine> engine,
                                               std::vector<VariantStem> stems);
// Run-time task; never blocks. Blocking work: AudioEngine::get_mipmap;
// answers the mipmap's raw bytes (shell::Answer::raw), a failure as text.
core::Result<BlockingWork> native_get_mipmap(std::shared_ptr<engine::AudioEngine> engine,
                                             std::string song_id);

// Main thread. AudioEngine::cancel_load; null.
shell::Answer native_cancel_load(engine::AudioEngine& engine, std::string song_id,
                                 std::uint64_t generation);
// Main thread. AudioEngine::prepare_for_new_song; null.
shell::Answer native_prepare_for_new_song(engine::AudioEngine& engine, std::string song_id);
// Main thread. AudioEngine::evict_song; null.
shell::Answer native_evict_song(engine::AudioEngine& engine, std::string song_id);
// Main thread. AudioEngine::dispose_all; null.
shell::Answer native_dispose_all(engine::AudioEngine& engine);

}  // namespace mirelon::commands
