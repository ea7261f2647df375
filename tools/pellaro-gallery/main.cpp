/*
 * Passes the arguments after the program name to the gallery.
 */
#include "tools/pellaro-gallery/Gallery.h"

#include <iostream>

int main (int argc, char** argv)
{
    return talvik::tools::Gallery::main (std::vector<std::string> (argv + 1, argv + argc), std::cout, std::cerr);
}
