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

TEST (BoundedJson, FollowsTheParsersSingleQuotedStrings)
{
    const struct
    {
        const char* json;
        bool withinTwo;
    } cases[] = {
        { "{\"a\": '\"', \"b\": [[[1]]]}", false }, // a double quote inside single quotes opens nothing
        { "{\"a\": '[[[{{{', \"b\": [1]}", true }, // brackets inside single quotes
        { "{\"a\": 'it\\'s', \"b\": [[[1]]]}", false }, // an escaped single quote does not end it
        { "{\"a\": \"'\", \"b\": [[[1]]]}", false }, // a single quote inside double quotes opens nothing
        { "{\"a\": -1.5e-3, \"b\": [- 2]}", true }, // minus signs before digits
    };
    for (const auto& c : cases)
        EXPECT_EQ (jsonNestsWithin (c.json, 2), c.withinTwo) << c.json;
}

TEST (BoundedJson, RefusesWhatTheScanCannotFollowAsTheParserWould)
{
    const char* cases[] = {
        "]]]][[[[1]]]]", // closers first would leave room for deeper nesting later
        "{\"a\": 1}}[[[[1]]]]",
        "[-',[[[1]]]]", // after a minus the parser swallows the quote as a digit
        "[-\",[[[1]]]]",
        "[-[,[[[1]]]]",
        "[\xF0\x80\xA0\"[[[1]]]]", // a broken sequence the parser skips as a space, quote and all
        "{\"a\": \"\xC0\"}",
    };
    for (const auto* json : cases)
        EXPECT_FALSE (jsonNestsWithin (juce::String (juce::CharPointer_UTF8 (json)), 2)) << json;
}

TEST (BoundedJson, AFileThatDesynchronisedTheOldScanIsRefused)
{
    // The parser recurses once per bracket here: 65,000 levels overflow the stack.
    const auto text = "{\"language\": '\"', \"b\": " + juce::String::repeatedString ("[", 65000);
    EXPECT_FALSE (jsonNestsWithin (text, 32));
}
