// Runs an outside program and waits for it to end.  The program is started
// directly with its argument vector, never through a command processor, so no
// character of an argument can run a further command or redirect a file.
#pragma once

#include <string>
#include <vector>

#include "core/base/kinds.hpp"

namespace miv {

// argv[0] names the program (searched for on PATH when it holds no "/").
// Returns the exit status of the program; -1 when it could not be started,
// when waiting failed, or when it was ended by a signal.
i4 RUN_PROGRAM(const std::vector<std::string>& argv);

}  // namespace miv
