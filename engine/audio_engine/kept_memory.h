#pragma once
// What the process keeps of the memory its loads free. A load's workers
// allocate the prepared stems (megabytes each, tens for a song of minutes)
// and the stems' compressed bytes, and other threads free them later: the
// housekeeping thread once an evicted song leaves the mixer, the next load's
// workers. With glibc's defaults, a large block is first mapped on its own
// and returned when freed, but each such free raises the size below which
// blocks come from the threads' arenas (up to 32 MiB), and what is freed
// there stays with the process: over a few hundred loads of short songs the
// resident memory grew by half again over what the songs held.

namespace mirelon::engine {

// Blocks of at least this size are mapped on their own and unmapped when
// freed. A prepared second of stereo at 48 kHz is 384 KB: this is 11 s of
// it, so a stem's audio lies above, while the small buffers of a decode,
// which the arenas serve again without faulting in fresh pages, lie below.
inline constexpr int kLargeBlockBytes = 4 << 20;

// Any thread; never blocks for long. Has the allocator map every block of
// kLargeBlockBytes or more apart, for good (freeing one no longer raises
// that size), so that memory a load frees leaves the process. Process-wide;
// nothing changes under an allocator without that setting (the
// sanitizers').
void map_large_blocks_apart() noexcept;

}  // namespace mirelon::engine
