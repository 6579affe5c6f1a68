// What the benchmarks read about their own process.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace orvane::bench {

// Resident memory in KiB, -1 when it cannot be read.
inline long rss_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

}  // namespace orvane::bench
