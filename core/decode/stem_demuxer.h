#pragma once
// The container of one stem, opened by FFmpeg over the stem's bytes in
// memory: only the containers a stem may come in, probed by content, with
// nothing but those bytes ever opened, and no decoder but those a stem may
// use run on any of its streams while probing.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/base/result.h"
#include "core/decode/container_time.h"
#include "core/decode/ffmpeg_handles.h"

namespace mirelon::core {

class StemDemuxer {
 public:
  // Probes the bytes (which must outlive the demuxer) and reads the
  // container's header and stream parameters. Fails with "probe: {}".
  static Result<StemDemuxer> open(std::span<const std::uint8_t> bytes);

  // The first audio track marked as default, else the first audio track
  // with a known codec; null when there is none.
  AVStream* default_audio_track() const noexcept;

  // The track's length when the container states it as a count (MP4 sample
  // tables, WAV data size or fact chunk, FLAC STREAMINFO, Ogg's last
  // granule); none for FFmpeg's estimates (ADTS from the bit rate, a
  // Matroska duration in milliseconds).
  std::optional<ContainerTime> stated_length(const AVStream& track) const;

  bool is_mp4() const noexcept;

  // Keeps the demuxer from reading the packets of every other stream.
  void discard_all_but(const AVStream& track) noexcept;

  // av_read_frame: 0, AVERROR_EOF at the end of the stream, or an error.
  int read_packet(AVPacket& packet) noexcept;

 private:
  struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    std::size_t position = 0;
  };
  enum class LengthSource { Header, Mp4SampleTable, None };

  StemDemuxer() = default;

  // Destroyed in reverse: the format context before its I/O, the I/O
  // before the reader it calls.
  std::unique_ptr<MemoryReader> reader_;
  IoContextPtr io_;
  InputFormatPtr format_;
  LengthSource length_source_ = LengthSource::None;
  // Each stream's duration as the demuxer's header stated it, read before
  // FFmpeg estimates anything; index = stream index.
  std::vector<std::optional<ContainerTime>> header_lengths_;
};

}  // namespace mirelon::core
