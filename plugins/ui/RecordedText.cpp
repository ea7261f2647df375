/*
 * Paints text through juce::Graphics and, while a Recording lives, notes the arguments that
 * decided its layout. The draw overloads funnel into one noting call each, so a text is noted once
 * per paint. A noted entry can be passed to layOut, which rebuilds its glyphs without a Graphics.
 * Wrapped text goes further: painting, checking the fit and laying out again all run through
 * layOut and the same word breaker.
 */
#include "plugins/ui/RecordedText.h"

namespace talvik::plugins::ui
{
namespace
{
// The innermost living Recording, or null. It is a plain pointer without a lock, which is why
// painting and recording must share one thread.
RecordedText::Recording* current = nullptr;

// The text with a line break wherever the next word would pass the width: words part at spaces
// and after hyphens, and a word wider than the width keeps a line to itself.
juce::String wrapBetweenWords (const juce::String& text, const juce::Font& font, float width)
{
    juce::StringArray lines;
    // Line breaks already in the text stay: each paragraph is wrapped by itself, and an empty one
    // still yields an empty line.
    for (const auto& paragraph : juce::StringArray::fromLines (text))
    {
        juce::String line;
        juce::String pending; // the separator before the next piece: " " or nothing after a hyphen
        juce::String piece;
        // Puts the collected piece on the current line if it fits, otherwise closes that line and
        // starts the next with the piece, dropping the separator. At 10 px a character and a width
        // of 75, "low-cut filter" gives "low-cut" (70) and "filter"; at a width of 70, "low-cut"
        // no longer fits and the lines are "low-", "cut" and "filter".
        auto place = [&]
        {
            // Runs of spaces, or a space after a hyphen, arrive here with nothing collected.
            if (piece.isEmpty())
                return;
            const auto joined = line + pending + piece;
            if (line.isEmpty() || font.getStringWidthFloat (joined) < width)
                line = line.isEmpty() ? piece : joined;
            else
            {
                lines.add (line);
                line = piece;
            }
            piece.clear();
        };
        for (auto c : paragraph)
        {
            if (juce::CharacterFunctions::isWhitespace (c))
            {
                place();
                pending = " ";
                continue;
            }
            piece << juce::String::charToString (c);
            // The hyphen is already part of the piece, so it stays at the end of its line when the
            // break falls after it.
            if (c == '-')
            {
                place();
                pending.clear();
            }
        }
        place();
        lines.add (line);
    }
    return lines.joinIntoString ("\n");
}
} // namespace

// Recordings form a stack through outer. Only the innermost one receives texts, and they must end
// in the reverse order of their creation for the destructor to restore the right one.
RecordedText::Recording::Recording() : outer (current) { current = this; }

RecordedText::Recording::~Recording() { current = outer; }

void RecordedText::draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification, bool useEllipsesIfTooBig)
{
    note (g, text, area, justification, 0, 0.0f);
    g.drawText (text, area, justification, useEllipsesIfTooBig);
}

void RecordedText::draw (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                         juce::Justification justification, bool useEllipsesIfTooBig)
{
    draw (g, text, area.toFloat(), justification, useEllipsesIfTooBig);
}

void RecordedText::draw (juce::Graphics& g, const juce::String& text, int x, int y, int width, int height,
                         juce::Justification justification, bool useEllipsesIfTooBig)
{
    draw (g, text, juce::Rectangle<int> (x, y, width, height).toFloat(), justification, useEllipsesIfTooBig);
}

void RecordedText::drawFitted (juce::Graphics& g, const juce::String& text, int x, int y, int width, int height,
                               juce::Justification justification, int maximumLines, float minimumHorizontalScale)
{
    drawFitted (g, text, juce::Rectangle<int> (x, y, width, height), justification, maximumLines,
                minimumHorizontalScale);
}

void RecordedText::drawFitted (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                               juce::Justification justification, int maximumLines, float minimumHorizontalScale)
{
    // Zero and Drawn::wrapped select other layouts in layOut, so a limit below one is noted as one
    // line.
    note (g, text, area.toFloat(), justification, juce::jmax (1, maximumLines), minimumHorizontalScale);
    g.drawFittedText (text, area, justification, maximumLines, minimumHorizontalScale);
}

void RecordedText::drawWrapped (juce::Graphics& g, const juce::String& text, juce::Rectangle<int> area,
                                juce::Justification justification)
{
    note (g, text, area.toFloat(), justification, Drawn::wrapped, 1.0f);
    // Paints the very glyphs that layOut gives for the noted values, so a later layout of the
    // entry matches the paint.
    layOut ({ text, g.getCurrentFont(), area.toFloat(), justification, Drawn::wrapped, 1.0f }).draw (g);
}

bool RecordedText::fitsWrapped (const juce::String& text, const juce::Font& font, juce::Rectangle<float> box)
{
    // Splits at the same places as the word breaker: the added space turns "low-cut" into "low-"
    // and "cut". An overwide word would get a line to itself and run past the box without adding
    // height, so widths are tested separately, with the same strict limit.
    for (const auto& word : juce::StringArray::fromTokens (text.replace ("-", "- "), true))
        if (font.getStringWidthFloat (word.trim()) >= box.getWidth())
            return false;
    // Top alignment puts the block at the box's own top, whatever the height, so its bottom can be
    // compared with the real box. A box from y 10 to 50 with a block 42 high ends at 52, past the
    // 50.5 allowed.
    const auto glyphs = layOut (
        { text, font, box.withHeight (1.0e4f), juce::Justification::topLeft, Drawn::wrapped, 1.0f });
    return glyphs.getBoundingBox (0, -1, false).getBottom() <= box.getBottom() + 0.5f;
}

juce::GlyphArrangement RecordedText::layOut (const Drawn& d)
{
    juce::GlyphArrangement glyphs;
    const auto a = d.area;
    if (d.maximumLines == 0)
    {
        // As juce::Graphics::drawText.
        glyphs.addCurtailedLineOfText (d.font, d.text, 0.0f, 0.0f, a.getWidth(), true);
        // The line was built at the origin; this moves it into the box.
        glyphs.justifyGlyphs (0, glyphs.getNumGlyphs(), a.getX(), a.getY(), a.getWidth(), a.getHeight(),
                              d.justification);
    }
    else if (d.maximumLines == Drawn::wrapped)
    {
        // Word wrap, then the block placed in the box as the justification says.
        glyphs.addJustifiedText (d.font, wrapBetweenWords (d.text.trim(), d.font, a.getWidth()), a.getX(), a.getY(),
                                 a.getWidth(), d.justification.getOnlyHorizontalFlags());
        // The y passed to addJustifiedText is the first baseline, not the top of the text, so the
        // block is measured and then shifted. With a box at y 10, 40 high, and a block 28 high,
        // centring puts the top at 16. A centred block taller than its box sticks out equally
        // above and below.
        const auto block = glyphs.getBoundingBox (0, -1, false);
        auto dy = a.getY() - block.getY();
        if (d.justification.testFlags (juce::Justification::verticallyCentred))
            dy += (a.getHeight() - block.getHeight()) / 2.0f;
        else if (d.justification.testFlags (juce::Justification::bottom))
            dy += a.getHeight() - block.getHeight();
        glyphs.moveRangeOfGlyphs (0, -1, 0.0f, dy);
    }
    else
        // As juce::Graphics::drawFittedText.
        glyphs.addFittedText (d.font, d.text, a.getX(), a.getY(), a.getWidth(), a.getHeight(), d.justification,
                              d.maximumLines, d.minimumHorizontalScale);
    return glyphs;
}

void RecordedText::note (const juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                         juce::Justification justification, int maximumLines, float minimumHorizontalScale)
{
    // The font is read from the graphics context at this moment, so a view must set it before the
    // draw call.
    if (current != nullptr && text.isNotEmpty())
        current->texts.push_back (
            { text, g.getCurrentFont(), area, justification, maximumLines, minimumHorizontalScale });
}

} // namespace talvik::plugins::ui
