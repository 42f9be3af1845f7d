/*
 * Edits MP4 fixtures as a tree of boxes. parse splits the file into boxes, descends only into a
 * fixed set of container types and keeps every other box's body as raw payload; each box remembers
 * where it was and how large. The mutators find a trak by its index among moov's children, then
 * either patch big-endian fields in payloads at their standard offsets or replace whole boxes.
 * bytes writes the tree out again with fresh sizes and moves each chunk offset by as much as the
 * top-level box it pointed into has moved.
 */
#include "tests/support/audio/mp4_file.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "tests/support/audio/put_bytes.h"

namespace mirelon::test::audio {
namespace {

using Box = Mp4File::Box;

// Only these types are parsed into children; any other box, including moov's siblings such as
// mdat, stays opaque.
bool is_container(std::string_view type) {
  for (std::string_view known : {"moov", "trak", "edts", "mdia", "minf", "stbl"}) {
    if (type == known) return true;
  }
  return false;
}

std::uint64_t get_be(const Bytes& bytes, std::size_t at, int count) {
  if (at + static_cast<std::size_t>(count) > bytes.size()) throw FixtureError("mp4: box too short");
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = (value << 8) | bytes[at + static_cast<std::size_t>(i)];
  return value;
}

void set_be(Bytes& bytes, std::size_t at, std::uint64_t value, int count) {
  if (at + static_cast<std::size_t>(count) > bytes.size()) throw FixtureError("mp4: box too short");
  for (int i = count - 1; i >= 0; --i, value >>= 8) {
    bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
  }
}

std::vector<Box> parse(const Bytes& file, std::size_t begin, std::size_t end) {
  std::vector<Box> boxes;
  std::size_t at = begin;
  while (end - at >= 8) {
    std::uint64_t size = get_be(file, at, 4);
    std::size_t header = 8;
    // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the
    // enclosing range.
    if (size == 1) {
      size = get_be(file, at + 8, 8);
      header = 16;
    } else if (size == 0) {
      size = end - at;
    }
    // This check also keeps at within end, so end - at in the loop condition never wraps.
    if (size < header || size > end - at) throw FixtureError("mp4: malformed box");
    Box box;
    box.type.assign(reinterpret_cast<const char*>(&file[at + 4]), 4);
    box.old_offset = at;
    box.old_size = size;
    const std::size_t body = at + header;
    const std::size_t box_end = at + static_cast<std::size_t>(size);
    if (is_container(box.type)) {
      box.container = true;
      box.children = parse(file, body, box_end);
    } else {
      box.payload.assign(file.begin() + static_cast<std::ptrdiff_t>(body),
                         file.begin() + static_cast<std::ptrdiff_t>(box_end));
    }
    boxes.push_back(std::move(box));
    at = box_end;
  }
  return boxes;
}

std::uint64_t serialized_size(const Box& box) {
  if (!box.container) return 8 + box.payload.size();
  std::uint64_t size = 8;
  for (const Box& child : box.children) size += serialized_size(child);
  return size;
}

void serialize(const Box& box, Bytes& out) {
  // Sizes are recomputed from the contents and always use an 8-byte header, so a box parsed with a
  // 64-bit size comes back in the short form.
  const std::uint64_t size = serialized_size(box);
  if (size > 0xFFFFFFFFu) throw FixtureError("mp4: box too large");
  put_be(out, size, 4);
  out.insert(out.end(), box.type.begin(), box.type.end());
  if (box.container) {
    for (const Box& child : box.children) serialize(child, out);
  } else {
    out.insert(out.end(), box.payload.begin(), box.payload.end());
  }
}

Box* find(std::vector<Box>& boxes, std::string_view type) {
  for (Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

const Box* find(const std::vector<Box>& boxes, std::string_view type) {
  for (const Box& box : boxes) {
    if (box.type == type) return &box;
  }
  return nullptr;
}

// Works for const and mutable boxes alike, because find overloads on the constness of children; a
// missing step throws, naming the type.
template <class B>
B& path(B& from, std::initializer_list<std::string_view> types) {
  B* box = &from;
  for (std::string_view type : types) {
    box = find(box->children, type);
    if (box == nullptr) throw FixtureError("mp4: no " + std::string(type) + " box");
  }
  return *box;
}

// A full box's fields begin after its version and flags.
int version_of(const Box& box) { return box.payload.empty() ? 0 : box.payload[0]; }

// The chunk offset table (stco or co64) of a trak: where its entries are.
struct ChunkTable {
  Box* box;
  // Bytes per entry: 4 for stco, 8 for co64. Entries start at byte 8, after version, flags and the
  // entry count.
  int width;
};
ChunkTable chunk_table(Box& trak) {
  Box& stbl = path(trak, {"mdia", "minf", "stbl"});
  if (Box* stco = find(stbl.children, "stco")) return {stco, 4};
  if (Box* co64 = find(stbl.children, "co64")) return {co64, 8};
  throw FixtureError("mp4: no chunk offsets");
}

Box elst_box(const std::vector<EditListEntry>& entries, int version) {
  Box elst;
  elst.type = "elst";
  put_be(elst.payload, static_cast<std::uint64_t>(version == 1 ? 1 : 0) << 24, 4);
  put_be(elst.payload, entries.size(), 4);
  const int width = version == 1 ? 8 : 4;
  for (const EditListEntry& entry : entries) {
    put_be(elst.payload, entry.segment_duration, width);
    put_be(elst.payload, static_cast<std::uint64_t>(entry.media_time), width);
    put_be(elst.payload, 0x00010000, 4);  // rate 1.0
  }
  return elst;
}

}  // namespace

Mp4File::Mp4File(Bytes file) : top_(parse(file, 0, file.size())) {
  // moov() and trak_count dereference find without checking, and this throw is what keeps moov
  // present.
  if (find(top_, "moov") == nullptr) throw FixtureError("mp4: no moov box");
}

Box& Mp4File::moov() { return *find(top_, "moov"); }

Box& Mp4File::trak_box(std::size_t trak) {
  std::size_t index = 0;
  for (Box& box : moov().children) {
    // index counts only trak boxes, so trak 1 is the second trak whatever else sits between.
    if (box.type == "trak" && index++ == trak) return box;
  }
  throw FixtureError("mp4: no trak " + std::to_string(trak));
}

const Box& Mp4File::trak_box(std::size_t trak) const {
  return const_cast<Mp4File*>(this)->trak_box(trak);
}

std::size_t Mp4File::trak_count() const {
  const Box& moov = *find(top_, "moov");
  return static_cast<std::size_t>(
      std::count_if(moov.children.begin(), moov.children.end(), [](const Box& b) { return b.type == "trak"; }));
}

Mp4File& Mp4File::set_edit_list(std::size_t trak, const std::vector<EditListEntry>& entries,
                                int version) {
  Box& box = trak_box(trak);
  Box edts;
  edts.type = "edts";
  edts.container = true;
  edts.children.push_back(elst_box(entries, version));
  // An existing edts is replaced whole, dropping any other child it had.
  if (Box* existing = find(box.children, "edts")) {
    *existing = std::move(edts);
    return *this;
  }
  // An edit list goes right after the track header.
  auto tkhd = std::find_if(box.children.begin(), box.children.end(),
                           [](const Box& b) { return b.type == "tkhd"; });
  box.children.insert(tkhd == box.children.end() ? box.children.begin() : tkhd + 1, std::move(edts));
  return *this;
}

Mp4File& Mp4File::remove_edit_list(std::size_t trak) {
  auto& children = trak_box(trak).children;
  std::erase_if(children, [](const Box& b) { return b.type == "edts"; });
  return *this;
}

Mp4File& Mp4File::duplicate_trak(std::size_t trak, std::uint32_t track_id) {
  // The copy keeps its chunk offsets, so both tracks point at the same media data.
  Box copy = trak_box(trak);
  Box& tkhd = path(copy, {"tkhd"});
  // track_ID follows version, flags and two timestamps: 4 + 4 + 4 = 12 for version 0, and 4 + 8 +
  // 8 = 20 for version 1.
  set_be(tkhd.payload, version_of(tkhd) == 1 ? 20 : 12, track_id, 4);
  auto& children = moov().children;
  auto last_trak = std::find_if(children.rbegin(), children.rend(),
                                [](const Box& b) { return b.type == "trak"; });
  // base() of the reverse iterator is just past the last trak, so the copy goes right after it.
  children.insert(last_trak.base(), std::move(copy));
  // mvhd's next_track_ID stays above every id in use.
  Box& mvhd = path(moov(), {"mvhd"});
  // next_track_ID is the last field of mvhd: 96 bytes in for version 0, and 12 more for version
  // 1's wider times.
  const std::size_t next_at = version_of(mvhd) == 1 ? 108 : 96;
  if (get_be(mvhd.payload, next_at, 4) <= track_id) set_be(mvhd.payload, next_at, track_id + 1u, 4);
  return *this;
}

Mp4File& Mp4File::set_track_enabled(std::size_t trak, bool enabled) {
  Box& tkhd = path(trak_box(trak), {"tkhd"});
  if (tkhd.payload.size() < 4) throw FixtureError("mp4: tkhd too short");
  // Bit 0 of the lowest flags byte is the track's enabled flag; the other flags are kept.
  tkhd.payload[3] = static_cast<std::uint8_t>(enabled ? (tkhd.payload[3] | 1) : (tkhd.payload[3] & ~1));
  return *this;
}

Mp4File& Mp4File::multiply_timescale(std::size_t trak, std::uint32_t factor) {
  Box& box = trak_box(trak);
  Box& mdhd = path(box, {"mdia", "mdhd"});
  const bool wide = version_of(mdhd) == 1;
  const std::size_t scale_at = wide ? 20 : 12;
  // With factor 2, a timescale of 44100 becomes 88200 and its duration doubles. The stts deltas
  // and edit media times below double too, so every time stays the same in seconds.
  set_be(mdhd.payload, scale_at, get_be(mdhd.payload, scale_at, 4) * factor, 4);
  const int duration_width = wide ? 8 : 4;
  set_be(mdhd.payload, scale_at + 4, get_be(mdhd.payload, scale_at + 4, duration_width) * factor,
         duration_width);

  Box& stts = path(box, {"mdia", "minf", "stbl", "stts"});
  const auto entries = get_be(stts.payload, 4, 4);
  for (std::size_t i = 0; i < entries; ++i) {
    // Each stts entry is a sample count and a delta, 8 bytes each after the 8-byte head; only the
    // delta, at +4, is scaled.
    const std::size_t at = 8 + 8 * i + 4;
    set_be(stts.payload, at, get_be(stts.payload, at, 4) * factor, 4);
  }

  if (Box* edts = find(box.children, "edts")) {
    Box& elst = path(*edts, {"elst"});
    const int width = version_of(elst) == 1 ? 8 : 4;
    const auto count = get_be(elst.payload, 4, 4);
    for (std::size_t i = 0; i < count; ++i) {
      // Entry i starts at 8 + i * (2 * width + 4). media_time follows segment_duration, which is
      // in the movie timescale and is left unchanged.
      const std::size_t at = 8 + i * static_cast<std::size_t>(2 * width + 4) + static_cast<std::size_t>(width);
      const std::uint64_t time = get_be(elst.payload, at, width);
      // A media time with its top bit set is negative, as the -1 of an empty edit is, and is not
      // scaled.
      const bool empty = (time >> (8 * width - 1)) != 0;
      if (!empty) set_be(elst.payload, at, time * factor, width);
    }
  }
  return *this;
}

std::vector<ByteRange> Mp4File::sample_ranges(std::size_t trak) const {
  Box& box = const_cast<Box&>(trak_box(trak));
  const Box& stbl = path(box, {"mdia", "minf", "stbl"});
  const Box& stsz = path(stbl, {"stsz"});
  const Box& stsc = path(stbl, {"stsc"});
  const ChunkTable chunks = chunk_table(box);

  // A nonzero stsz sample size means every sample has that size and no per-sample table follows.
  const std::uint64_t fixed_size = get_be(stsz.payload, 4, 4);
  const std::uint64_t sample_count = get_be(stsz.payload, 8, 4);
  const std::uint64_t chunk_count = get_be(chunks.box->payload, 4, 4);
  const std::uint64_t run_count = get_be(stsc.payload, 4, 4);

  std::vector<ByteRange> ranges;
  std::uint64_t sample = 0;
  for (std::uint64_t chunk = 0; chunk < chunk_count && sample < sample_count; ++chunk) {
    // The last run of stsc whose first chunk (1-based) is at or before this one.
    std::uint64_t per_chunk = 0;
    for (std::uint64_t run = 0; run < run_count; ++run) {
      // stsc runs are 12 bytes each: first chunk, samples per chunk and description index. With
      // runs {1, 3} and {4, 2}, chunks 1 to 3 hold 3 samples each and chunk 4 onward hold 2.
      if (get_be(stsc.payload, 8 + 12 * run, 4) <= chunk + 1) {
        per_chunk = get_be(stsc.payload, 8 + 12 * run + 4, 4);
      }
    }
    // Samples within a chunk are contiguous, so each one starts where the previous ended.
    std::uint64_t offset = get_be(chunks.box->payload, 8 + chunks.width * chunk, chunks.width);
    for (std::uint64_t i = 0; i < per_chunk && sample < sample_count; ++i, ++sample) {
      const std::uint64_t size = fixed_size != 0 ? fixed_size : get_be(stsz.payload, 12 + 4 * sample, 4);
      ranges.push_back({offset, size});
      offset += size;
    }
  }
  return ranges;
}

Mp4File& Mp4File::set_last_sample_duration(std::size_t trak, std::uint32_t ticks) {
  Box& stts = path(trak_box(trak), {"mdia", "minf", "stbl", "stts"});
  const auto entries = get_be(stts.payload, 4, 4);
  if (entries == 0 || stts.payload.size() < 8 + 8 * entries) throw FixtureError("mp4: no stts entry");
  // Only the last entry's delta changes, so if that entry covers several samples, all of them take
  // the new duration.
  set_be(stts.payload, 8 + 8 * (entries - 1) + 4, ticks, 4);
  return *this;
}

Mp4File& Mp4File::set_chunk_offset(std::size_t trak, std::size_t chunk, std::uint64_t offset) {
  const ChunkTable chunks = chunk_table(trak_box(trak));
  set_be(chunks.box->payload, 8 + static_cast<std::size_t>(chunks.width) * chunk, offset, chunks.width);
  return *this;
}

Bytes Mp4File::bytes() const {
  // Where each top-level box lands now, to move the chunk offsets that point
  // into a box that moved.
  std::vector<std::int64_t> shifts;
  std::uint64_t offset = 0;
  for (const Box& box : top_) {
    // Each top-level box moves by its new position minus old_offset. If moov sits before mdat and
    // grows by 36 bytes, mdat and every chunk offset into it move by 36.
    shifts.push_back(static_cast<std::int64_t>(offset) - static_cast<std::int64_t>(box.old_offset));
    offset += serialized_size(box);
  }
  auto shift_of = [&](std::uint64_t old) -> std::int64_t {
    for (std::size_t i = 0; i < top_.size(); ++i) {
      if (old >= top_[i].old_offset && old < top_[i].old_offset + top_[i].old_size) return shifts[i];
    }
    return 0;
  };

  // The offsets are patched in a copy so bytes stays const and can be called again. Patching
  // changes no size, so the shifts computed above still hold.
  Mp4File copy = *this;
  for (Box& box : copy.moov().children) {
    if (box.type != "trak") continue;
    const ChunkTable chunks = chunk_table(box);
    const auto count = get_be(chunks.box->payload, 4, 4);
    for (std::size_t i = 0; i < count; ++i) {
      const std::size_t at = 8 + static_cast<std::size_t>(chunks.width) * i;
      const std::uint64_t old = get_be(chunks.box->payload, at, chunks.width);
      set_be(chunks.box->payload, at, old + static_cast<std::uint64_t>(shift_of(old)), chunks.width);
    }
  }
  Bytes out;
  for (const Box& box : copy.top_) serialize(box, out);
  return out;
}

}  // namespace mirelon::test::audio
