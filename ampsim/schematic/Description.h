#pragma once

#include "ampsim/schematic/Component.h"
#include "ampsim/schematic/Section.h"

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace talvik::ampsim::schematic
{

// A part placed in a fixed drawing; equal ends mark a part drawn around one point.
struct PlacedPart
{
    enum LabelSide
    {
        standard = 0,
        below = 1,
        left = 2,
        right = 3,
        top = 4,
        atPoint = 5, // at labelAt
    };

    juce::String componentId;
    juce::Point<float> from, to;
    int labelSide = standard;
    juce::Point<float> labelAt;
};

// A text of a fixed drawing, such as a supply rail's label.
struct Rail
{
    juce::Point<float> at;
    juce::String text;
    bool below = false;
};

// The part-level view of one device's circuit: sections in signal order and every part. The
// fixed drawing (width and what follows) is filled only for a pedal whose record lays it out.
// A plain value, built and read on the message thread.
struct Description
{
    juce::String title;
    juce::String subtitle;
    bool electrical = true; // false for the function blocks of a digital effect
    juce::String status;
    std::vector<Section> sections;
    std::vector<Component> components;

    float width = 0.0f;
    float height = 0.0f;
    juce::Point<float> input;
    juce::Point<float> output;
    std::vector<PlacedPart> parts;
    std::vector<std::vector<juce::Point<float>>> wires;
    std::vector<juce::Point<float>> dots;
    std::vector<juce::Point<float>> grounds;
    std::vector<Rail> rails;

    // The first part or section of that id (exact), or null; valid until the description changes.
    const Component* find (const juce::String& id) const;
    Component* find (const juce::String& id);
    const Section* findSection (const juce::String& id) const;
};

} // namespace talvik::ampsim::schematic
