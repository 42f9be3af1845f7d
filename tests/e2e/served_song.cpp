/*
 * Builds `count` stems, each a two-second stereo tone at 44.1 kHz, encoded as M4A and served at
 * "/stems/sN.m4a". Stem i plays 220·(i+1) Hz, pans left for even i and right for odd i, and its
 * load entry adds a "?sig=i" query to the URL.
 */
#include "tests/e2e/served_song.h"

namespace mirelon::test {

std::unique_ptr<ServedSong> serve_song(std::size_t count) {
  constexpr std::uint32_t kRate = 44100;
  auto song = std::make_unique<ServedSong>();
  for (std::size_t i = 0; i < count; ++i) {
    const std::string id = "s" + std::to_string(i);
    const std::string path = "/stems/" + id + ".m4a";
    // 2.0 s × 44100 = 88200 frames per stem.
    const auto frames = static_cast<std::uint64_t>(kServedSongSeconds * kRate);
    audio::Bytes file = audio::m4a(audio::tone(frames, kRate, 2, 220.0 * static_cast<double>(i + 1), 0.2f));
    song->server.serve(path, {.body = std::string(file.begin(), file.end())});
    song->stable_keys.push_back(song->server.url(path));
    song->stems.push_back({{"stemId", id},
                           {"url", song->server.url(path + "?sig=" + std::to_string(i))},
                           {"volumeDb", -6.0},
                           {"pan", i % 2 == 0 ? -0.5 : 0.5}});
    song->paths.push_back(path);
    song->files.push_back(std::move(file));
  }
  return song;
}

}  // namespace mirelon::test
