/*
 * Reserves the sample array, then advises transparent huge pages over every whole page inside it.
 */
#include "core/prepare/huge_page_sink.h"

#include <sys/mman.h>
#include <unistd.h>

namespace mirelon::core {

void advise_huge_pages(const void* data, std::uint64_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  const long page = ::sysconf(_SC_PAGESIZE);
  if (data == nullptr || page <= 0) return;
  const auto page_bytes = static_cast<std::uintptr_t>(page);
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // madvise needs page-aligned bounds: the start rounds up and the end down, so with 4096-byte
  // pages, data at 5000 and 10000 bytes gives [8192, 12288).
  const std::uintptr_t first = (begin + page_bytes - 1) / page_bytes * page_bytes;
  const std::uintptr_t last = (begin + bytes) / page_bytes * page_bytes;
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

Status HugePageSink::reserve(std::uint64_t samples) {
  Status reserved = samples_.reserve(samples);
  // Capacity, not size: the advice covers the whole reservation before any sample is written.
  if (reserved) advise_huge_pages(samples_.samples().data(), samples_.samples().capacity() * sizeof(float));
  return reserved;
}

}  // namespace mirelon::core
