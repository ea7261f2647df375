// amp-aliasing [--designs | --presets | --stages] [--only TEXT] [--backend classic|coupled]
// Prints the aliasing table (dB of the harmonics over everything else) of every amp design
// channel at Standard and every factory preset at Standard and High; --stages takes the matching
// design channels apart along their chains (classic back end).
#include "ampsim/amp/PowerStageBackends.h"
#include "tools/amp-aliasing/AliasingTable.h"
#include "tools/amp-aliasing/StageAliasing.h"

#include <iostream>
#include <string>

int main (int argc, char** argv)
{
    bool designs = true, presets = true, stages = false;
    juce::String filter;
    int backend = 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        if (argument == "--designs")
            presets = false;
        else if (argument == "--presets")
            designs = false;
        else if (argument == "--stages")
            stages = true;
        else if ((argument == "--only" || argument == "--backend") && i + 1 < argc)
        {
            const auto value = juce::String::fromUTF8 (argv[++i]);
            if (argument == "--only")
                filter = value;
            else
            {
                backend = -1;
                const auto& all = talvik::ampsim::PowerStageBackends::all();
                for (std::size_t b = 0; b < all.size(); ++b)
                    if (all[b].id == value)
                        backend = int (b);
            }
        }
        else
            backend = -1;
        if (backend < 0)
        {
            std::cerr << "usage: amp-aliasing [--designs | --presets | --stages] [--only TEXT] [--backend ID]\n";
            return 2;
        }
    }
    if (stages)
        talvik::tools::StageAliasing::print (std::cout, filter);
    else
        talvik::tools::AliasingTable::print (std::cout, filter, backend, designs, presets);
    return 0;
}
