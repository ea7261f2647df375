#pragma once

#include <juce_core/juce_core.h>

#include <expected>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace talvik::tools
{

// pellaro-gallery OUT_DIR [--view PREFIX]... [--lang de] [--scale N] [--tone HZ] [--set ID=VALUE]...
// Builds the real rig processor, sets the parameters given with --set (plain values), plays one
// second of a tone (220 Hz unless --tone says otherwise) so meters and status texts
// read something, and writes one PNG per view whose name starts with one of the prefixes (all
// views without --view): "controls", "face-amp-<design>-<w>x<h>", "panel-<module>" (the amp once
// per design), "circuit-amp-<design>", "circuit-<pedal record>", "blocks-<module>", "builder-amp",
// "builder-pedal", "rig-chain", "rig-routing" (two amps on a split), "tuner", "editor" (the rig
// level) and "front-panel-<module>" (the editor at each device's front panel); with --view assets also
// every artwork picture as SVG and PNG under assets/ (see AssetSheet.h); plus index.txt (name,
// width, height per line) and text-fit.txt: each text of a written view that does not fit where it
// is drawn, one per line (see TextFitCheck.h), empty when all fit. Exit status: 0 done, 2 bad arguments (one line on
// the error stream), 1 a file could not be written.
class Gallery
{
public:
    struct Options
    {
        juce::File folder;
        juce::StringArray prefixes;
        bool german = false;
        int scale = 1;
        double toneHz = 220.0;
        std::vector<std::pair<juce::String, float>> settings; // --set: parameter id, plain value
    };

    static std::expected<Options, std::string> parse (const std::vector<std::string>& args);
    static int main (const std::vector<std::string>& args, std::ostream& out, std::ostream& err);
};

} // namespace talvik::tools
