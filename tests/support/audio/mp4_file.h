#pragma once
// An MP4 file opened for editing fixtures: edit lists, timescales, extra
// traks, damaged samples. Box sizes and chunk offsets are kept right when
// the file is written back.
//
//   Bytes file = Mp4File(m4a(tone(...)))
//                    .set_edit_list(0, {{0, -1}, {44100, 2112}})
//                    .bytes();

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/audio/signal.h"

namespace mirelon::test::audio {

// One edit: a segment of `segment_duration` (movie timescale) showing the
// media from `media_time` (the trak's timescale; -1 is an empty edit).
struct EditListEntry {
  std::uint64_t segment_duration = 0;
  std::int64_t media_time = 0;
};

struct ByteRange {
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

class Mp4File {
 public:
  // Throws FixtureError when the bytes hold no "moov".
  explicit Mp4File(Bytes file);

  std::size_t trak_count() const;

  // Replaces the trak's edit list (or gives it one). Version 1 writes 64-bit
  // durations and media times, version 0 32-bit ones.
  Mp4File& set_edit_list(std::size_t trak, const std::vector<EditListEntry>& entries,
                         int version = 0);
  Mp4File& remove_edit_list(std::size_t trak);

  // Appends a copy of the trak, with the same samples, as the last trak,
  // under a new track id.
  Mp4File& duplicate_trak(std::size_t trak, std::uint32_t track_id);

  // The tkhd "enabled" flag, which FFmpeg reads as the default disposition.
  Mp4File& set_track_enabled(std::size_t trak, bool enabled);

  // Multiplies the trak's timescale by `factor`, and with it its duration,
  // its sample durations and its edit list's media times: the same audio in
  // finer ticks.
  Mp4File& multiply_timescale(std::size_t trak, std::uint32_t factor);

  // Sets the duration (in the trak's timescale) of the samples of the last
  // "stts" entry: the last sample's, as encoders write the table.
  Mp4File& set_last_sample_duration(std::size_t trak, std::uint32_t ticks);

  // Where each sample of the trak lies in the file, in order.
  std::vector<ByteRange> sample_ranges(std::size_t trak) const;

  // Points chunk `chunk` of the trak elsewhere (past the end of the file,
  // say, to make a packet unreadable).
  Mp4File& set_chunk_offset(std::size_t trak, std::size_t chunk, std::uint64_t offset);

  // The edited file; sample data moved by a grown or shrunk "moov" is
  // followed by the chunk offsets.
  Bytes bytes() const;

  struct Box {
    std::string type;
    Bytes payload;            // a leaf's body
    std::vector<Box> children;
    bool container = false;
    std::uint64_t old_offset = 0;  // top-level boxes: where the box began
    std::uint64_t old_size = 0;
  };

 private:
  Box& trak_box(std::size_t trak);
  const Box& trak_box(std::size_t trak) const;
  Box& moov();

  std::vector<Box> top_;
};

}  // namespace mirelon::test::audio
