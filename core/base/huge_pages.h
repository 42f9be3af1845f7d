#pragma once
// A hint for large arrays that are filled once and read for a long time
// (prepared stems of tens of megabytes): backing them with transparent huge
// pages replaces hundreds of page faults per stem with a few, and spares the
// render thread TLB misses while it reads many stems at once.

#include <cstddef>

namespace mirelon::core {

// Any thread; never blocks. Asks the kernel to back the whole pages inside
// [data, data + bytes) with huge pages. Only a hint: nothing changes where
// the kernel or the range does not allow it.
void advise_huge_pages(void* data, std::size_t bytes) noexcept;

}  // namespace mirelon::core
