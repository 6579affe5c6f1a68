// The program's entry point.
#include "lib.hpp"

int main() {
  return orvane::run();
}
