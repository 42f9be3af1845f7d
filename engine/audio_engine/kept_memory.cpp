/*
 * Sets the mmap threshold to kLargeBlockBytes where malloc.h offers it; the result is ignored.
 */
#include "engine/audio_engine/kept_memory.h"

#include <malloc.h>

namespace mirelon::engine {

void map_large_blocks_apart() noexcept {
#ifdef M_MMAP_THRESHOLD
  (void)::mallopt(M_MMAP_THRESHOLD, kLargeBlockBytes);
#endif
}

}  // namespace mirelon::engine
