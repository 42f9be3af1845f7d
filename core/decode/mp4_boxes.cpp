/*
 * Walks MP4 boxes in a byte span and reads the timing a track states, both in that track's media
 * timescale: the first non-negative edit-list media time, taken as priming, and the summed sample
 * durations of its stts table. next_mp4_box parses one box header and advances a cursor.
 * find_mp4_box and find_path search with it, read_trak gathers one trak's facts, and for_each_trak
 * hands those of each trak of the first moov to a visitor that can stop the walk. A short or
 * malformed box yields nothing rather than a read past the span.
 */
#include "core/decode/mp4_boxes.h"

#include <limits>

namespace mirelon::core {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::optional<std::uint32_t> read_u32(Bytes bytes, std::size_t at) {
  // Big-endian, as MP4 stores integers; the size test comes first so that size() - 4 cannot wrap
  // for a span under 4 bytes.
  if (bytes.size() < 4 || at > bytes.size() - 4) return std::nullopt;
  return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
         (std::uint32_t{bytes[at + 2]} << 8) | std::uint32_t{bytes[at + 3]};
}

std::optional<std::uint64_t> read_u64(Bytes bytes, std::size_t at) {
  const auto high = read_u32(bytes, at);
  // For an offset within 4 of the maximum, at + 4 would wrap, so that read fails instead.
  const auto low = at <= std::numeric_limits<std::size_t>::max() - 4 ? read_u32(bytes, at + 4)
                                                                    : std::nullopt;
  if (!high || !low) return std::nullopt;
  return (std::uint64_t{*high} << 32) | *low;
}

// A full box's version byte; 0 for an empty body (its fields then fail to read).
std::uint8_t version_of(Bytes body) { return body.empty() ? 0 : body[0]; }

// The media time of the first edit whose media time is not negative.
std::optional<std::uint64_t> first_media_time(Bytes elst) {
  // Version 1 entries hold a 64-bit duration and media time plus 4 rate bytes (20); version 0
  // entries hold 32-bit ones (12). The media time follows the duration.
  const bool wide = version_of(elst) == 1;
  const std::size_t entry_bytes = wide ? 20 : 12;
  const auto count = read_u32(elst, 4);
  if (!count) return std::nullopt;  // a body shorter than 8 bytes has no entries
  std::size_t at = 8;
  // The count comes from the file, so entries are also bounded by the bytes left. A set top bit is
  // a negative media time (an empty edit) and is skipped.
  for (std::uint32_t i = 0; i < *count && elst.size() - at >= entry_bytes; ++i, at += entry_bytes) {
    if (wide) {
      const auto time = read_u64(elst, at + 8);
      if (time && (*time >> 63) == 0) return *time;
    } else {
      const auto time = read_u32(elst, at + 4);
      if (time && (*time >> 31) == 0) return std::uint64_t{*time};
    }
  }
  return std::nullopt;
}

// The sum of the sample durations of an "stts" box, saturated; 0 when none.
std::uint64_t sample_table_ticks(Bytes stts) {
  const auto count = read_u32(stts, 4);
  if (!count) return 0;
  std::uint64_t total = 0;
  std::size_t at = 8;
  for (std::uint32_t i = 0; i < *count && stts.size() - at >= 8; ++i, at += 8) {
    std::uint64_t run = 0;
    // Each entry is a sample count times a duration; the loop proved 8 bytes, so both reads
    // succeed. Entries (1000, 1024) and (1, 512) give 1024512 ticks.
    if (__builtin_mul_overflow(std::uint64_t{*read_u32(stts, at)}, *read_u32(stts, at + 4), &run) ||
        __builtin_add_overflow(total, run, &total)) {
      return std::numeric_limits<std::uint64_t>::max();
    }
  }
  return total;
}

// A box nested along a path of first children ("mdia", "minf", "stbl", ...).
std::optional<Mp4Box> find_path(Bytes range, std::initializer_list<std::string_view> path) {
  std::optional<Mp4Box> box;
  for (std::string_view type : path) {
    box = find_mp4_box(range, type);
    if (!box) return std::nullopt;
    range = box->body;
  }
  return box;
}

// What one trak states about timing.
struct TrakFacts {
  std::optional<std::uint32_t> track_id;
  std::optional<std::uint64_t> media_time;
  std::uint32_t timescale = 0;
  std::uint64_t sample_ticks = 0;

  ContainerTime in_timescale(std::uint64_t ticks) const { return {ticks, 1, timescale}; }
};

TrakFacts read_trak(Bytes trak) {
  TrakFacts facts;
  if (const auto tkhd = find_mp4_box(trak, "tkhd")) {
    // The track id and mdhd's timescale sit after version/flags and two times: 4 + 4 + 4 = 12
    // bytes, or 4 + 8 + 8 = 20 with version 1's 64-bit times.
    facts.track_id = read_u32(tkhd->body, version_of(tkhd->body) == 1 ? 20 : 12);
  }
  if (const auto elst = find_path(trak, {"edts", "elst"})) {
    facts.media_time = first_media_time(elst->body);
  }
  if (const auto mdhd = find_path(trak, {"mdia", "mdhd"})) {
    facts.timescale = read_u32(mdhd->body, version_of(mdhd->body) == 1 ? 20 : 12).value_or(0);
  }
  if (const auto stts = find_path(trak, {"mdia", "minf", "stbl", "stts"})) {
    facts.sample_ticks = sample_table_ticks(stts->body);
  }
  return facts;
}

// Calls `visit` with the facts of each trak of the first "moov" until it
// answers true.
template <class Visit>
void for_each_trak(Bytes file, Visit&& visit) {
  const auto moov = find_mp4_box(file, "moov");
  if (!moov) return;
  ByteCursor cursor{moov->body};
  while (const auto box = next_mp4_box(cursor)) {
    if (box->type == "trak" && visit(read_trak(box->body))) return;
  }
}

}  // namespace

std::optional<Mp4Box> next_mp4_box(ByteCursor& cursor) {
  const Bytes bytes = cursor.bytes;
  if (cursor.offset > bytes.size() || bytes.size() - cursor.offset < 8) return std::nullopt;
  const std::size_t start = cursor.offset;
  const std::size_t left = bytes.size() - start;
  // Size 0 runs to the end of the range; size 1 means a 64-bit size follows the type, with a
  // 16-byte header. Any other size under 8 cannot hold its header. On failure the cursor stays
  // put, which ends callers' loops.
  const std::uint32_t size32 = *read_u32(bytes, start);
  std::uint64_t size = size32;
  std::size_t header = 8;
  if (size32 == 0) {
    size = left;
  } else if (size32 == 1) {
    const auto size64 = left >= 16 ? read_u64(bytes, start + 8) : std::nullopt;
    if (!size64 || *size64 < 16) return std::nullopt;
    size = *size64;
    header = 16;
  } else if (size32 < 8) {
    return std::nullopt;
  }
  // Once size is at most left, the casts to size_t cannot truncate.
  if (size > left) return std::nullopt;
  const auto* type = reinterpret_cast<const char*>(bytes.data() + start + 4);
  cursor.offset = start + static_cast<std::size_t>(size);
  return Mp4Box{std::string_view(type, 4),
                bytes.subspan(start + header, static_cast<std::size_t>(size) - header)};
}

std::optional<Mp4Box> find_mp4_box(Bytes range, std::string_view type) {
  ByteCursor cursor{range};
  while (const auto box = next_mp4_box(cursor)) {
    if (box->type == type) return box;
  }
  return std::nullopt;
}

ContainerTime mp4_priming(Bytes file, std::optional<std::uint32_t> decoded_track_id) {
  std::optional<ContainerTime> priming;
  if (decoded_track_id) {
    // Only the first trak with the decoded track's id is its own.
    for_each_trak(file, [&](const TrakFacts& trak) {
      if (trak.track_id != decoded_track_id) return false;
      if (trak.media_time) priming = trak.in_timescale(*trak.media_time);
      return true;
    });
  }
  // Reached with no decoded id, no trak of that id, or one without an edit: the first trak that
  // states a media time is used, else zero.
  if (!priming) {
    for_each_trak(file, [&](const TrakFacts& trak) {
      if (trak.media_time) priming = trak.in_timescale(*trak.media_time);
      return priming.has_value();
    });
  }
  return priming.value_or(ContainerTime::frames(0));
}

std::optional<ContainerTime> mp4_sample_table_length(Bytes file, std::uint32_t track_id) {
  std::optional<ContainerTime> length;
  for_each_trak(file, [&](const TrakFacts& trak) {
    if (trak.track_id != track_id) return false;
    // A zero timescale or an empty table gives no length; the first trak with the id ends the walk
    // either way.
    if (trak.timescale != 0 && trak.sample_ticks != 0) {
      length = trak.in_timescale(trak.sample_ticks);
    }
    return true;
  });
  return length;
}

}  // namespace mirelon::core
