#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>

// The drawing vocabulary of the circuit view: one free function per physical object (parts, wires,
// boards). Drawers keep no state and leave the graphics context as they found it.
// Threads: message thread (inside paint calls).
namespace talvik::ampsim::parts
{

// How one part is drawn; the caller fills every field for each call.
struct Look
{
    bool selected = false;
    bool changed = false; // differs from the factory value
    bool fixed = false; // not editable: muted body colours
    float level = 0.0f; // signal level of the part's section, 0 .. 1
    float drive = 0.0f; // overdrive of the part's section, 0 .. 1
};

enum class WireKind
{
    signal,
    supply,
};

enum class CapacitorStyle
{
    ceramic,
    film,
    electrolytic,
};

using Point = juce::Point<float>;
using Area = juce::Rectangle<float>;

void chassis (juce::Graphics& g, Area area);
void board (juce::Graphics& g, Area area, juce::Colour tint, bool selected);
void wire (juce::Graphics& g, Point from, Point to, WireKind kind, float activity);
void solderJoint (juce::Graphics& g, Point p);
void groundLug (juce::Graphics& g, Point p);
void supplyTerminal (juce::Graphics& g, Point p, const Look& look);
void resistor (juce::Graphics& g, Point a, Point b, double ohms, const Look& look);
void capacitor (juce::Graphics& g, Point a, Point b, double farads, const Look& look);
void inductor (juce::Graphics& g, Point a, Point b, const Look& look);
void potentiometer (juce::Graphics& g, Point a, Point b, const Look& look);
void diode (juce::Graphics& g, Point a, Point b, bool led, const Look& look);
void toggle (juce::Graphics& g, Point a, Point b, bool closed, const Look& look);
void tube (juce::Graphics& g, Point centre, float size, bool power, bool pentode, const Look& look);
void transistor (juce::Graphics& g, Point centre, float size, const Look& look);
void opAmp (juce::Graphics& g, Point centre, float size, const Look& look);
void transformer (juce::Graphics& g, Area area, const Look& look);
void speaker (juce::Graphics& g, Area area, const Look& look);
void jack (juce::Graphics& g, Point p);
void valueTag (juce::Graphics& g, Area area, const Look& look);

// The four bands of the colour code: first digit, second digit, multiplier, tolerance.
std::array<juce::Colour, 4> resistorBands (double ohms);
CapacitorStyle capacitorStyleFor (double farads);

} // namespace talvik::ampsim::parts
