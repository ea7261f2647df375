#include "plugins/BoundedJson.h"

#include <gtest/gtest.h>

using namespace talvik::plugins;

TEST (BoundedJson, CountsArraysAndObjectsOutsideStrings)
{
    const struct
    {
        const char* json;
        bool withinTwo;
    } cases[] = {
        { "", true },
        { "{\"a\": [1, 2]}", true },
        { "{\"a\": [[1]]}", false },
        { "[{}, {}, {}]", true }, // siblings do not add up
        { "{\"a\": \"[[[{{{\"}", true }, // brackets inside a string
        { "{\"a\": \"\\\"[[[\"}", true }, // an escaped quote does not end the string
        { "{\"a\": \"\\\\\", \"b\": [[[1]]]}", false }, // an escaped backslash does
    };
    for (const auto& c : cases)
        EXPECT_EQ (jsonNestsWithin (c.json, 2), c.withinTwo) << c.json;
}
