#pragma once
// The program's console: whether a standard stream is a terminal that a person reads, and the
// requests to stop that come from it (SIGINT, SIGTERM).
#include <string>

namespace platform {

enum class StdStream { Output, Error };

bool isTerminal(StdStream stream);

// From now on SIGINT and SIGTERM (Windows: Ctrl+C and Ctrl+Break) only record that the program
// was asked to stop; the program looks at stopSignal() where it can stop safely. Only the first
// is caught: a second one ends the program at once, as it would have without this. On POSIX a
// reader of standard output or error that goes away (SIGPIPE) no longer ends the program: its
// writes fail, and the run ends its actions and releases its board.
void catchStopSignals();
// The signal of the first stop request, or 0 while there was none.
int stopSignal();
// "SIGINT", "SIGTERM", ...
std::string stopSignalName(int signal);

} // namespace platform
