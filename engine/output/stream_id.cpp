/*
 * Hands out process-wide stream ids from an atomic counter; the first is 1.
 */
#include <atomic>

#include "engine/output/output.h"

namespace mirelon::engine::output {

StreamId next_stream_id() {
  static std::atomic<std::uint64_t> last{0};
  return StreamId{++last};
}

}  // namespace mirelon::engine::output
