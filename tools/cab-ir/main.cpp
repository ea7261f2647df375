/*
 * Hands all arguments after the program name to CabIrWriter's main.
 */
#include "tools/cab-ir/CabIrWriter.h"

#include <iostream>

int main (int argc, char** argv)
{
    return talvik::tools::CabIrWriter::main (std::vector<std::string> (argv + 1, argv + argc), std::cout, std::cerr);
}
