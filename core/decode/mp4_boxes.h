#pragma once
// Just enough of the MP4 box structure to read what FFmpeg is told to leave
// alone: the edit list's media time (the encoder's priming), each trak's
// track id and timescale, and the frame count of its sample table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "core/decode/container_time.h"

namespace mirelon::core {

// A byte range with a read position inside it.
struct ByteCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t offset = 0;
};

struct Mp4Box {
  std::string_view type;  // the 4 type bytes
  std::span<const std::uint8_t> body;
};

// Reads the box header at the cursor and moves the cursor past the box.
// None when fewer than 8 bytes remain, the size is malformed (below its
// header, or a 64-bit size below 16) or the box would end past the range.
// A size of 0 runs to the end of the range.
std::optional<Mp4Box> next_mp4_box(ByteCursor& cursor);

// The first box of `type` among the boxes of `range`, or none.
std::optional<Mp4Box> find_mp4_box(std::span<const std::uint8_t> range, std::string_view type);

// The encoder's priming of the decoded track, from the edit lists of the
// first "moov". The decoded track's own edit list decides when it has an
// entry with a media time that is not negative; otherwise the first trak (in
// file order) whose edit list has one decides. The media time is in the
// timescale of the trak that decided (ticks as frames when that trak states
// no timescale). 0 frames when no trak decides or there is no "moov".
ContainerTime mp4_priming(std::span<const std::uint8_t> file,
                          std::optional<std::uint32_t> decoded_track_id);

// The length of the track `track_id` as its sample table states it (the sum
// of its "stts" durations, in its timescale). None when the file has no such
// trak, no timescale or no sample durations (a fragmented file).
std::optional<ContainerTime> mp4_sample_table_length(std::span<const std::uint8_t> file,
                                                     std::uint32_t track_id);

}  // namespace mirelon::core
