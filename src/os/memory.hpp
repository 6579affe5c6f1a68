// Hints to the system about memory.
#pragma once

#include <cstddef>

namespace orvane::os {

// Asks for huge pages behind a large buffer that is about to be filled, where the system offers
// them on request: filling it then costs far fewer page faults. Only a hint.
void prefer_huge_pages(void* data, std::size_t size);

}  // namespace orvane::os
