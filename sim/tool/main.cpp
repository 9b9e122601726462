/*
 * Passes the arguments after the program name to runSimTool and returns its exit code.
 */
#include "sim/tool/sim_tool.h"

#include <iostream>

int main(int argc, char** argv)
{
    return sim::runSimTool(std::vector<std::string>(argv + 1, argv + argc), std::cout, std::cerr);
}
