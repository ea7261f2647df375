/*
 * Passes the command line to OfflineRenderer::main and exits with its status.
 */
#include "tools/pellaro-render/OfflineRenderer.h"

#include <iostream>

int main (int argc, char** argv)
{
    // Starting at argv + 1 leaves out the program name.
    return talvik::tools::OfflineRenderer::main (std::vector<std::string> (argv + 1, argv + argc), std::cout,
                                                 std::cerr);
}
