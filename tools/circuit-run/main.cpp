/*
 * Passes the arguments after the program name to CircuitRunner::main.
 */
#include "tools/circuit-run/CircuitRunner.h"

#include <iostream>

int main (int argc, char** argv)
{
    return talvik::tools::CircuitRunner::main (std::vector<std::string> (argv + 1, argv + argc), std::cout, std::cerr);
}
