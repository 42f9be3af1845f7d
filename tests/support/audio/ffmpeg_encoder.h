#pragma once
// Compressed fixtures encoded at test time with FFmpeg's own libraries.

#include <cstdint>
#include <string>

#include "tests/support/audio/signal.h"

namespace mirelon::test::audio {

struct EncodeSpec {
  std::string container;      // an FFmpeg muxer: "mp4", "adts", "ogg", "webm", "matroska", "wav"
  std::string codec;          // an FFmpeg encoder: "aac", "flac", "adpcm_ima_wav", vorbis_encoder()
  std::int64_t bit_rate = 0;  // 0 keeps the encoder's default
  // A one-frame 16x16 video track ahead of the audio track, stored raw
  // (Matroska) or coded by the encoder `video_codec` names ("mpeg4").
  bool video_track_first = false;
  std::string video_codec = "rawvideo";
};

// Encodes the whole signal and answers the file's bytes. Throws
// FixtureError when FFmpeg lacks the muxer or encoder or refuses a step.
Bytes encode(const Signal& signal, const EncodeSpec& spec);

// FFmpeg's Vorbis encoder: "libvorbis", or the native (experimental)
// "vorbis" when this FFmpeg is built without libvorbis.
std::string vorbis_encoder();

// The usual stems. m4a: FFmpeg's native AAC-LC encoder in MP4, whose edit
// list carries the encoder's priming as media time 1024 and whose sample
// table states the frames of the signal plus that priming.
Bytes m4a(const Signal& signal, std::int64_t bit_rate = 128000);
Bytes adts(const Signal& signal, std::int64_t bit_rate = 128000);
Bytes ogg_vorbis(const Signal& signal);
Bytes webm_vorbis(const Signal& signal);

// A Matroska file with a single raw video track and no audio.
Bytes video_only_matroska();

}  // namespace mirelon::test::audio
