#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <expected>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace talvik::tools
{

// cab-ir OUT.wav [--rate HZ] [--quality eco|standard|high|render] [--set cab.NAME=VALUE ...]
// Hosts a cabinet module on a parameter state, applies the settings and renders the responses its
// own renderer would convolve with, from the request the module makes of its parameters. Writes
// mic 1, mic 2, room left and room right as a 4-channel 32-bit float WAV; the room channels are
// silent when no room is chosen. Exit status: 0 done, 2 bad arguments (one line on the error
// stream), 1 the output could not be written.
class CabIrWriter
{
public:
    struct Options
    {
        juce::File output;
        double rate = 48000.0;
        int quality = 1; // 0 Eco, 1 Standard, 2 High, 3 Render
        std::vector<std::pair<juce::String, float>> settings;
    };

    struct Result
    {
        std::array<std::vector<float>, 4> responses; // mic 1, mic 2, room left, room right
        double renderSeconds = 0.0;
    };

    static constexpr double minRate = 8000.0;
    static constexpr double maxRate = 384000.0;

    static int main (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

    [[nodiscard]] static std::expected<Options, std::string> parse (const std::vector<std::string>& arguments);
    // Bad settings come back as text (exit 2).
    [[nodiscard]] static std::expected<Result, std::string> render (const Options& options);
    // A failure comes back as text starting with "Could not write" (exit 1).
    [[nodiscard]] static std::expected<void, std::string> write (const Result& result, const Options& options);
};

} // namespace talvik::tools
