#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace talvik::plugins::ui
{

// Text that a view paints itself, drawn exactly as juce::Graphics draws it and noted, while a
// Recording lives, with the font, box and rules it was laid out by. A check can then lay each text
// out again the way the paint did and see whether it fit, without a second copy of the view's
// layout. Message thread only (paints happen there); without a Recording nothing is noted.
class RecordedText
{
public:
    struct Drawn
    {
        juce::String text;
        juce::Font font;
        juce::Rectangle<float> area;
        juce::Justification justification { juce::Justification::centredLeft };
        // 0: one line cut at the box's width (drawText); wrapped: as many lines as the words
        // need, broken between words; otherwise drawFittedText's line limit.
        static constexpr int wrapped = -1;
        int maximumLines = 0;
        float minimumHorizontalScale = 0.0f;
    };

    // Notes every text drawn through this class while it lives; recordings nest.
    class Recording
    {
    public:
        Recording();
        ~Recording();
        const std::vector<Drawn>& getTexts() const { return texts; }

    private:
        friend class RecordedText;
        Recording* outer;
        std::vector<Drawn> texts;
        JUCE_DECLARE_NON_COPYABLE (Recording)
    };

    // As juce::Graphics::drawText at the current font.
    static void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                      juce::Justification justification, bool useEllipsesIfTooBig = true);
    static void draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                      juce::Justification justification, bool useEllipsesIfTooBig = true);
    static void draw (juce::Graphics& g, const juce::String& text, int x, int y, int width, int height,
                      juce::Justification justification, bool useEllipsesIfTooBig = true);
    // As juce::Graphics::drawFittedText at the current font.
    static void drawFitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                            juce::Justification justification, int maximumLines, float minimumHorizontalScale = 0.0f);
    static void drawFitted (juce::Graphics& g, const juce::String& text, int x, int y, int width, int height,
                            juce::Justification justification, int maximumLines, float minimumHorizontalScale = 0.0f);

    // The words of a text on as many lines as they need at the box's width, parted at spaces and
    // after hyphens; the block placed in the box as the justification says.
    static void drawWrapped (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                             juce::Justification justification);

    // Whether drawWrapped shows the text in the box: every word within its width, every line
    // within its height.
    static bool fitsWrapped (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box);

    // The glyphs of a text where its draw call puts them: the layout a paint and a check share.
    static juce::GlyphArrangement layOut (const Drawn& drawn);

private:
    static void note (const juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                      juce::Justification justification, int maximumLines, float minimumHorizontalScale);
};

} // namespace talvik::plugins::ui
