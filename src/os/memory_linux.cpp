// Memory hints on Linux: transparent huge pages through madvise.
#include <sys/mman.h>

#include <cstdint>

#include "os/memory.hpp"

namespace orvane::os {

// A 256 MiB package fills several times faster on huge pages.
void prefer_huge_pages(void* data, std::size_t size) {
  constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
  if (size < 8 * huge) return;
  auto start = reinterpret_cast<std::uintptr_t>(data);
  std::uintptr_t begin = (start + huge - 1) & ~(huge - 1);
  std::uintptr_t end = (start + size) & ~(huge - 1);
  if (end > begin)
    ::madvise(reinterpret_cast<void*>(begin), end - begin,  // NOLINT(performance-no-int-to-ptr)
              MADV_HUGEPAGE);
}

}  // namespace orvane::os
