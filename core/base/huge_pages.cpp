/*
 * Rounds the range inward to 4096-byte boundaries and advises only those whole pages. A null
 * range, one under 8 MiB, or a system without MADV_HUGEPAGE does nothing.
 */
#include "core/base/huge_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace mirelon::core {
namespace {

// Below a few huge pages the hint buys nothing.
constexpr std::size_t kMinAdvisedBytes = std::size_t{8} << 20;
constexpr std::uintptr_t kPageBytes = 4096;

}  // namespace

void advise_huge_pages(void* data, std::size_t bytes) noexcept {
#ifdef MADV_HUGEPAGE
  if (data == nullptr || bytes < kMinAdvisedBytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // For data at 0x1001 with 0x800000 bytes, first is 0x2000 and last is 0x801000.
  const std::uintptr_t first = (begin + kPageBytes - 1) & ~(kPageBytes - 1);
  const std::uintptr_t last = (begin + bytes) & ~(kPageBytes - 1);
  if (last <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

}  // namespace mirelon::core
