// The application root: assembles the shell with the program's facilities, setup hook and
// commands, and runs it.
#pragma once

namespace orvane {

// The program: returns the exit status.
int run();

}  // namespace orvane
