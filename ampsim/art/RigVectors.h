#pragma once

// The SVG writer and drawers behind the built-in artwork. Internal: only the artwork sources and
// their tests include this header; everything else gets pictures through RigAssetStore.

#include <juce_core/juce_core.h>
#include <juce_graphics/juce_graphics.h>

#include <initializer_list>
#include <memory>
#include <vector>

namespace talvik::ampsim::vectors
{

// Two decimals at most, trailing zeros dropped, never an exponent, never "-0".
juce::String num (float value);
// "#rrggbb" in lower case; alpha is written apart as an opacity.
juce::String colourText (juce::Colour colour);
// A six-digit colour, with or without "#"; anything else gives the fallback.
juce::Colour parseColour (const juce::var& value, juce::Colour fallback);

// An asset's look as the manifest states it.
struct Style
{
    juce::Colour colour { 0xff3a3d42 };
    juce::Colour panel { 0xff8e9296 };
    juce::Colour accent { 0xffe8e8ea };
    juce::String material;
    juce::String form;
    juce::String pattern;
    juce::Array<juce::var> speakers;
};

Style readStyle (const juce::var& entry);

// One picture: an "svg" root of twice the logical size, a "defs" section and a "body" group.
class Document
{
public:
    Document (float width, float height);
    ~Document();
    Document (const Document&) = delete;
    Document& operator= (const Document&) = delete;

    float width() const { return w; }
    float height() const { return h; }
    juce::XmlElement& body()
    {
        flush();
        return *bodyElement;
    }
    juce::XmlElement& defs()
    {
        flush();
        return *defsElement;
    }

    // Takes a gradient element, names it g0, g1, ... and returns its paint text "url(#gN)".
    juce::String addGradient (std::unique_ptr<juce::XmlElement> gradient);

    // Appends a new element to target. The framework's element list finds its end by walking it,
    // which makes a picture of thousands of shapes quadratic; new elements wait here and join
    // their targets in one pass when the tree is next looked at.
    juce::XmlElement& append (juce::XmlElement& target, const char* tag);

    // Drops an empty "defs" and hands the tree over.
    std::unique_ptr<juce::XmlElement> finish();

private:
    void flush();

    float w, h;
    std::unique_ptr<juce::XmlElement> root;
    juce::XmlElement* defsElement = nullptr;
    juce::XmlElement* bodyElement = nullptr;
    int nextGradient = 0;
    std::vector<std::pair<juce::XmlElement*, std::vector<std::unique_ptr<juce::XmlElement>>>> pending;
};

// A handle on one element just created; calls chain.
class Shape
{
public:
    explicit Shape (juce::XmlElement& e) : element (&e) {}

    Shape& fill (const juce::String& paint);
    Shape& fill (juce::Colour colour);
    Shape& stroke (juce::Colour colour, float width);
    Shape& dashed (float dash, float gap);
    Shape& rotate (float degrees, float cx, float cy);
    Shape& rounded();

    juce::XmlElement& xml() { return *element; }

private:
    juce::XmlElement* element;
};

// Appends shapes to a target element; gradients go to the document. Must not outlive the document.
class Canvas
{
public:
    explicit Canvas (Document& d) : document (&d), target (&d.body()) {}
    // target must be an element of the document's tree.
    Canvas (Document& d, juce::XmlElement& t) : document (&d), target (&t) {}

    Shape rect (float x, float y, float w, float h, float r = 0.0f);
    Shape line (float x1, float y1, float x2, float y2);
    Shape circle (float cx, float cy, float r);
    Shape path (const juce::String& data);
    Shape polygon (const std::vector<juce::Point<float>>& points);
    Shape ellipse (float cx, float cy, float rx, float ry);
    juce::String linear (const std::vector<juce::Colour>& colours, bool vertical);
    juce::String radial (const std::vector<juce::Colour>& colours, float cx, float cy, float r);

private:
    Shape append (const char* tag);

    Document* document;
    juce::XmlElement* target;
};

// Path data text: a command letter directly followed by its first number, numbers apart by single
// spaces, commands apart by a space.
class PathText
{
public:
    PathText& command (char letter, std::initializer_list<float> numbers);
    PathText& raw (const juce::String& text);
    PathText& close();
    const juce::String& text() const { return data; }

private:
    juce::String data;
};

// Pictograms of electronic parts for the node icons, on a 96 x 96 grid; each call appends its
// shapes after those already drawn.
struct Parts
{
    Canvas& canvas;
    juce::Colour outline;

    void elko (float cx, float cy, float h, juce::Colour body);
    void chip (float cx, float cy, int pinsPerSide, float w);
    void resistor (float cx, float cy, float w, juce::Colour body);
    // Twelve turns of 6 units from x = left.
    void spring (float left, float y, float turnWidth);
    // The flat bottom of the body at baseY; the dome rises 26 above it, the leads reach 14 below.
    void to92 (float cx, float baseY, juce::Colour body);
    void diode (float cx, float cy, juce::Colour body, juce::Colour band);
    void screen (juce::Rectangle<float> area);
    void filmCap (float cx, float cy, juce::Colour body);
    void wave (juce::Rectangle<float> area, const juce::String& kind, juce::Colour colour);
    void arrow (float x1, float y1, float x2, float y2, juce::Colour colour);
    void tube (float cx, float base, float w, float h, const juce::String& shape, juce::Colour glass);
    void pot (float cx, float cy, float r);

private:
    void lead (float x1, float y1, float x2, float y2);
};

void drawNodeIcon (Document& document, const juce::String& id);

// Shared pieces of amp, cabinet and pedal art.
void drawMaterial (Canvas& canvas, juce::Rectangle<float> area, const juce::String& material, juce::Colour base,
                   juce::Colour second, juce::Random& random);
void shade (Canvas& canvas, juce::Rectangle<float> area, float cornerRadius, float strength);
void screw (Canvas& canvas, float cx, float cy);

void drawAmpThumb (Document& document, const Style& style, juce::Random& random);
void drawCabFace (Document& document, const Style& style, juce::Random& random);
void drawPedalFace (Document& document, const juce::String& kind, const Style& style, juce::Random& random);
void drawPedalThumb (Document& document, const Style& style);
void drawKnob (Document& document, const Style& style);
void drawKnobShadow (Document& document);
void drawSwitch (Document& document, const Style& style, const juce::String& state);
void drawLamp (Document& document, const Style& style, const juce::String& state);
void drawLed (Document& document, const Style& style, const juce::String& state);
void drawFootswitch (Document& document, const Style& style, const juce::String& state);
void drawTexture (Document& document, const juce::String& id, const Style& style);
void drawBuilderBackground (Document& document, const juce::String& id, const Style& style);

// Rewrites a finished picture where JUCE 7 would draw it unlike the SVG standard; only for the tree
// handed to Drawable::createFromSVG, never for the SVG text itself.
void adaptForJuce (juce::XmlElement& svg);
// Draws shapes of one paint in the group as one path where that keeps the look: part of adaptForJuce.
void batchSamePaint (juce::XmlElement& group);

// The random source of one picture: the id's 64-bit hash cut to 47 bits, so an id always
// yields the same picture.
juce::Random seededRandom (const juce::String& id);

} // namespace talvik::ampsim::vectors
