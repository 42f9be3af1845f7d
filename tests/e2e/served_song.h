#pragma once
// A song for the end-to-end tests: stems of generated tones, encoded as M4A
// by the test fixtures and served by the scripted HTTP server, with the
// `stems` list native_load_song takes.

#include <cstddef>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/support/audio/fixtures.h"
#include "tests/support/http/http_server.h"

namespace mirelon::test {

inline constexpr double kServedSongSeconds = 2.0;
// The end-to-end tests play a song of this many stems to this position, far
// enough into it that several positions must have been emitted.
inline constexpr std::size_t kServedSongStems = 4;
inline constexpr double kServedSongPlayedSec = 0.3;

struct ServedSong {
  HttpServer server;
  std::vector<std::string> paths;        // "/stems/s0.m4a", ...
  std::vector<audio::Bytes> files;       // each stem's M4A bytes
  nlohmann::json stems = nlohmann::json::array();  // StemLoadConfig list, stem ids "s0", "s1", ...
  std::vector<std::string> stable_keys;  // each stem's URL without its query
};

// `count` stems of kServedSongSeconds at 44.1 kHz (the engine resamples
// them to the output rate), each a tone of its own; every URL carries a
// query, as signed URLs do, that the stable key leaves out.
std::unique_ptr<ServedSong> serve_song(std::size_t count);

}  // namespace mirelon::test
