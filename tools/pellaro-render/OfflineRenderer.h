#pragma once

#include <juce_core/juce_core.h>

#include <expected>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace talvik::tools
{

// pellaro-render IN.wav OUT.wav [--state FILE | --preset NAME] [--block N] [--rate HZ]
//                [--quality eco|standard|high|render] [--set param=value ...] [--edit MODULE:PART=VALUE ...]
// pellaro-render --describe MODULE [--state FILE | --preset NAME] [--set ...] [--edit ...]
// Builds the rig processor, renders the input in host-sized blocks offline and writes a stereo
// 32-bit float WAV of the same length, at the amp's Render quality unless --quality names the one
// a real-time session plays (that choice outlasts a state or preset). Reports the real-time
// factor, the latency the processor reports, the count of non-finite and clipped output samples,
// the output's integrated loudness and sample peak, and the output limiter's largest gain
// reduction. --edit changes one part of a device's circuit (VALUE in engineering notation, "4.7k",
// "22n"); --describe prints a device's circuit part by part instead of rendering. Texts and
// refusals follow the stored language, or --lang de|en. Exit status: 0 done, 2 bad arguments,
// input or a refused part value (one line on the error stream), 1 the output could not be written.
class OfflineRenderer
{
public:
    struct Options
    {
        juce::File input;
        juce::File output;
        juce::File stateFile; // empty: none
        juce::String preset; // empty: none
        int blockSize = 512;
        double rate = 0.0; // 0: the input file's rate
        int quality = 3; // eco, standard, high, render
        std::vector<std::pair<juce::String, float>> settings;
        struct PartEdit
        {
            juce::String module, part;
            double value = 0.0;
        };
        std::vector<PartEdit> edits;
        juce::String describe; // a module id: describe its circuit, render nothing
    };

    struct Result
    {
        double realtimeFactor = 0.0;
        int latencySamples = 0;
        juce::int64 nonFinite = 0;
        juce::int64 clipped = 0; // finite samples beyond full scale
        juce::int64 samples = 0;
        double loudnessLufs = 0.0; // integrated, ITU-R BS.1770-4; -inf when all of it is gated out
        double peakDb = 0.0; // sample peak of both channels, dBFS
        double limiterReductionDb = 0.0; // the output limiter's largest reduction, read after each block, >= 0
    };

    static constexpr int maxBlockSize = 65536;
    static constexpr double minRate = 8000.0;
    static constexpr double maxRate = 384000.0;
    // An hour at 96 kHz: longer inputs are refused before anything is read.
    static constexpr juce::int64 maxInputSamples = 3600LL * 96000LL;
    // Saved states are small; a bigger file is no state of ours.
    static constexpr juce::int64 maxStateBytes = 8 * 1024 * 1024;

    static int main (const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

    // Shows every text of the tool in the language "--lang de|en" names, else in the language the
    // family's settings store, as the program does; returns the arguments without "--lang".
    [[nodiscard]] static std::expected<std::vector<std::string>, std::string> applyLanguage (
        std::vector<std::string> arguments);

    [[nodiscard]] static std::expected<Options, std::string> parse (const std::vector<std::string>& arguments);
    // Errors of the input side come back as text (exit 2); a failed write as text starting with
    // "Could not write" (exit 1).
    [[nodiscard]] static std::expected<Result, std::string> render (const Options& options);
    // The circuit of options.describe after the state, settings and edits, one line per
    // section and part.
    [[nodiscard]] static std::expected<std::string, std::string> describe (const Options& options);
};

} // namespace talvik::tools
