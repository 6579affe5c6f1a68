// Memory hints on Windows: large pages need a privilege a user's program does not hold, so none.
#include "os/memory.hpp"

namespace orvane::os {

void prefer_huge_pages(void*, std::size_t) {}

}  // namespace orvane::os
