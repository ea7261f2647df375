#pragma once

#include "tests/plugins/TestEnvironment.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace talvik::test
{

// A command-line tool's `main` run in-process in a scratch HOME: its two streams kept for the
// checks, and paths into the scratch folder.
template <typename Tool>
struct ToolTest : ::testing::Test
{
    TemporaryHome home;
    juce::File folder = home.getFolder();
    std::ostringstream out, err;

    int run (std::vector<std::string> arguments)
    {
        out.str ({});
        err.str ({});
        return Tool::main (arguments, out, err);
    }

    std::string path (const char* name) const { return folder.getChildFile (name).getFullPathName().toStdString(); }
};

} // namespace talvik::test
