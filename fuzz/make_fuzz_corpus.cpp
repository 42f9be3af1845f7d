// Writes the seed corpus of a fuzz target from the tests' fixture generator:
//   make_fuzz_corpus <target> <folder>
// Small files of every container and codec a stem may come in, and a few
// edited ones (edit lists, two traks, damaged packets).

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz/dispatch_seeds.h"
#include "fuzz/pcm_entry_seeds.h"
#include "tests/support/audio/fixtures.h"

namespace {

using namespace mirelon::test::audio;

// Three signals differ in rate and channel count: a 44100 Hz stereo tone, a 22050 Hz mono signal
// and a 48000 Hz six-channel signal.
std::vector<std::pair<std::string, Bytes>> decode_stem_seeds() {
  const Signal stereo = tone(2048, 44100, 2, 440.0);
  const Signal mono = labelled_channels(512, 22050, 1);
  const Signal six = labelled_channels(256, 48000, 6);
  // Both FLAC variants use 256-frame blocks; one states zero frames and the other marks block 1
  // broken.
  FlacOptions unstated;
  unstated.stated_frames = 0;
  unstated.block_frames = 256;
  FlacOptions broken;
  broken.block_frames = 256;
  broken.broken_blocks = {1};
  // Encoded once; the edited and two-trak seeds are rewritten copies of it.
  const Bytes m4a_file = m4a(stereo);
  return {
      {"pcm16.wav", wav(mono)},
      {"float.wav", wav(stereo, WavFormat::F32)},
      {"u8-6ch.wav", wav(six, WavFormat::U8)},
      {"adpcm.wav", encode(mono, {"wav", "adpcm_ima_wav"})},
      {"stated.flac", flac(six)},
      {"unstated.flac", flac(mono, unstated)},
      {"broken.flac", flac(mono, broken)},
      {"vorbis.ogg", ogg_vorbis(stereo)},
      {"flac.ogg", encode(mono, {"ogg", "flac"})},
      {"aac.m4a", m4a_file},
      {"edited.m4a", Mp4File(m4a_file).set_edit_list(0, {{100, -1}, {1000, 2112}}, 1).bytes()},
      {"two-traks.m4a", Mp4File(m4a_file).duplicate_trak(0, 2).set_track_enabled(0, false).bytes()},
      {"aac.adts", adts(stereo)},
      {"vorbis.webm", webm_vorbis(stereo)},
      {"video-flac.mkv", encode(mono, {"matroska", "flac", 0, true})},
  };
}

}  // namespace

int main(int argc, char** argv) {
  // A wrong argument count exits 2, and a failed seed maker or write exits 1.
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_fuzz_corpus <target> <folder>\n");
    return 2;
  }
  const std::string_view target = argv[1];
  if (target != "decode_stem_fuzzer" && target != "pcm_entry_fuzzer" && target != "dispatch_fuzzer") {
    std::fprintf(stderr, "make_fuzz_corpus: no seeds for %s\n", argv[1]);
    return 0;  // a target without seeds starts from nothing
  }
  try {
    // Seed makers may throw, as pcm_entry_seeds does on a store failure; the catch below turns
    // that into exit 1.
    const auto seeds = target == "decode_stem_fuzzer" ? decode_stem_seeds()
                       : target == "dispatch_fuzzer"  ? mirelon::fuzz::dispatch_seeds()
                                                      : mirelon::fuzz::pcm_entry_seeds();
    for (const auto& [name, bytes] : seeds) {
      // The folder is not created here and must already exist. A file of the same name is
      // overwritten because of the "wb" mode.
      const std::string path = std::string(argv[2]) + "/" + name;
      std::FILE* file = std::fopen(path.c_str(), "wb");
      // A failed open, a short write or a failed close stops the run at that seed, and files
      // already written stay.
      if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size() ||
          std::fclose(file) != 0) {
        std::fprintf(stderr, "make_fuzz_corpus: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "make_fuzz_corpus: %s\n", error.what());
    return 1;
  }
  return 0;
}
