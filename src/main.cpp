// The program's entry point.
#include "lib.hpp"
#include "os/platform.hpp"

int main() {
  orvane::os::harden_process();
  return orvane::run();
}
