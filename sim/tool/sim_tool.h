#pragma once
// The rmq417-sim command line: the state folder's board settings and state, and the
// configuration files that the simulated FPGA takes.
#include <ostream>
#include <string>
#include <vector>

namespace sim {

inline constexpr int kToolOk = 0;
inline constexpr int kToolFailed = 1;
inline constexpr int kToolUsage = 2;

// args without the program name.
int runSimTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

} // namespace sim
