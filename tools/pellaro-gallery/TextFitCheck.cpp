/*
 * Lists the texts of a component view that are cut off, shrunk, squeezed, split inside a word or
 * larger than their box. check gathers texts two ways: it paints the view while a recording is
 * open, and it reads labels and text buttons out of the component tree through asDrawn. Each text
 * then goes to problems, which lays it out again and measures the glyphs, and describe turns the
 * phrases into one line. The recording has to be open while the view paints.
 */
#include "tools/pellaro-gallery/TextFitCheck.h"

#include <cmath>
#include <map>
#include <vector>

namespace talvik::tools
{
namespace
{
// A caller may shave a few percent off a text's width on purpose (by asking for a minimum scale this
// close to 1); JUCE's default of 0.7 is no such choice.
constexpr float deliberateSqueeze = 0.95f;
// Rounding in the glyph positions: far below a pixel.
constexpr float slack = 0.01f;

bool isWordCharacter (juce::juce_wchar c) { return juce::CharacterFunctions::isLetterOrDigit (c); }

// A newline or a space at a wrap may come back differently from the layout, so only the other
// characters are compared.
juce::String withoutSpace (const juce::String& text)
{
    juce::String result;
    for (auto c : text)
        if (! juce::CharacterFunctions::isWhitespace (c))
            result << juce::String::charToString (c);
    return result;
}

} // namespace

juce::StringArray TextFitCheck::problems (const Drawn& d)
{
    juce::StringArray found;
    const auto glyphs = plugins::ui::RecordedText::layOut (d);

    juce::String shown;
    for (const auto& glyph : glyphs)
        shown << juce::String::charToString (glyph.getCharacter());
    // A shortened text comes back with characters missing or replaced: "Overdrive" laid out as
    // "Overd..." differs from its source here.
    if (withoutSpace (shown) != withoutSpace (d.text))
        found.add ("cut off");

    // The lines as laid out, top to bottom.
    std::map<float, std::vector<const juce::PositionedGlyph*>> lines;
    for (const auto& glyph : glyphs)
        lines[glyph.getBaselineY()].push_back (&glyph);

    // These start at the values of a perfect fit, so an empty layout reports neither shrinking nor
    // squeezing.
    float smallest = d.font.getHeight();
    float narrowest = 1.0f;
    bool overflows = false;
    for (const auto& [baseline, line] : lines)
    {
        // A wrapped line keeps the space it broke at; only what shows counts.
        std::vector<const juce::PositionedGlyph*> ink;
        juce::String text;
        for (const auto* glyph : line)
        {
            text << juce::String::charToString (glyph->getCharacter());
            smallest = std::min (smallest, glyph->getBounds().getHeight());
            if (! glyph->isWhitespace())
                ink.push_back (glyph);
        }
        if (ink.empty())
            continue;
        const auto font = d.font.withHeight (ink.front()->getBounds().getHeight());
        // Measured at the height actually drawn, so a smaller font is not counted as a squeeze as
        // well. Ink 81 px wide for a natural 100 px gives 0.81, reported as "squeezed to 81 %".
        const auto natural = font.getStringWidthFloat (text.trim());
        const auto width = ink.back()->getRight() - ink.front()->getLeft();
        if (natural > 0.0f)
            narrowest = std::min (narrowest, width / natural);
        overflows = overflows || ink.front()->getLeft() < d.area.getX() - slack
            || ink.back()->getRight() > d.area.getRight() + slack;
    }
    if (overflows)
        found.add ("wider than its box");
    if (! lines.empty() && lines.rbegin()->second.front()->getBottom() > d.area.getBottom() + 1.0f)
        found.add ("taller than its box");
    if (smallest < d.font.getHeight() - slack)
        found.add ("drawn at " + juce::String (smallest, 1) + " px, not " + juce::String (d.font.getHeight(), 1));
    // A caller's minimum scale of 0.95 or more excuses a squeeze down to that scale. With a
    // minimum of 0.95 a line at 0.96 passes, while with 0.7 the same line is reported as squeezed
    // to 96 %.
    const bool chosen = d.minimumHorizontalScale >= deliberateSqueeze && narrowest >= d.minimumHorizontalScale - slack;
    if (narrowest < 1.0f - slack && ! chosen)
        found.add ("squeezed to " + juce::String (juce::roundToInt (100.0f * narrowest)) + " %");

    // Where each line ends in the text: a break between two letters splits a word.
    if (lines.size() > 1)
    {
        const auto text = d.text;
        int at = 0;
        std::size_t lineNumber = 0;
        for (const auto& [baseline, line] : lines)
        {
            // Leaves at just past the line's last visible character. Searching from at keeps
            // repeated letters in step, and a glyph the text lacks gives -1 + 1 = 0, which max
            // ignores. For the lines "overdriv" and "e", at is 8 after the first, between two
            // letters, so the break is reported as "overdriv|e".
            for (const auto* glyph : line)
                if (! glyph->isWhitespace())
                    at = std::max (at, text.indexOfChar (at, glyph->getCharacter()) + 1);
            if (++lineNumber == lines.size() || at <= 0 || at >= text.length())
                continue;
            if (isWordCharacter (text[at - 1]) && isWordCharacter (text[at]))
            {
                const auto start = text.substring (0, at).lastIndexOfAnyOf (" -/\n") + 1;
                auto end = text.indexOfAnyOf (" -/\n", at);
                end = end < 0 ? text.length() : end;
                found.add ("breaks \"" + text.substring (start, at) + "|" + text.substring (at, end) + "\"");
            }
        }
    }
    return found;
}

std::optional<TextFitCheck::Drawn> TextFitCheck::asDrawn (juce::Component& component)
{
    if (auto* label = dynamic_cast<juce::Label*> (&component))
    {
        if (label->isBeingEdited())
            return std::nullopt;
        // As LookAndFeel_V2::drawLabel lays it out.
        auto& look = label->getLookAndFeel();
        const auto font = look.getLabelFont (*label);
        const auto area = look.getLabelBorderSize (*label).subtractedFrom (label->getLocalBounds());
        // As many lines as whole font heights fit, but at least one: 40 px at a 15 px font gives
        // 2.
        return Drawn { label->getText(),
                       font,
                       area.toFloat(),
                       label->getJustificationType(),
                       juce::jmax (1, (int)((float)area.getHeight() / font.getHeight())),
                       label->getMinimumHorizontalScale() };
    }
    if (auto* button = dynamic_cast<juce::TextButton*> (&component))
    {
        // As LookAndFeel_V2::drawButtonText lays it out.
        const auto font = button->getLookAndFeel().getTextButtonFont (*button, button->getHeight());
        const int yIndent = juce::jmin (4, button->proportionOfHeight (0.3f));
        const int cornerSize = juce::jmin (button->getHeight(), button->getWidth()) / 2;
        const int fontHeight = juce::roundToInt (font.getHeight() * 0.6f);
        // A free side gets more room than one joined to a neighbour. At 96 x 24 px with a 14 px
        // font, cornerSize is 12 and fontHeight 8, so a free side gets min(8, 2 + 12 / 2) = 8 and
        // a joined one 2 + 12 / 4 = 5.
        const int leftIndent = juce::jmin (fontHeight, 2 + cornerSize / (button->isConnectedOnLeft() ? 4 : 2));
        const int rightIndent = juce::jmin (fontHeight, 2 + cornerSize / (button->isConnectedOnRight() ? 4 : 2));
        // A minimum scale of 0 leaves the choice to JUCE's default, so problems never takes a
        // squeeze here as chosen.
        return Drawn { button->getButtonText(),
                       font,
                       juce::Rectangle<int> (leftIndent, yIndent, button->getWidth() - leftIndent - rightIndent,
                                             button->getHeight() - yIndent * 2)
                           .toFloat(),
                       juce::Justification::centred,
                       2,
                       0.0f };
    }
    return std::nullopt;
}

juce::String TextFitCheck::describe (const Drawn& d, const juce::StringArray& problems)
{
    // The newline is escaped so that a finding stays on one line.
    return "\"" + d.text.replace ("\n", "\\n") + "\" at " + juce::String (d.font.getHeight(), 1) + " px in "
        + juce::String (d.area.getWidth(), 1) + " x " + juce::String (d.area.getHeight(), 1) + ": "
        + problems.joinIntoString (", ");
}

juce::StringArray TextFitCheck::check (juce::Component& view)
{
    std::vector<Drawn> texts;
    {
        const plugins::ui::RecordedText::Recording recording;
        (void)view.createComponentSnapshot (view.getLocalBounds(), true, 1.0f);
        texts = recording.getTexts();
    }
    std::vector<juce::Component*> showing { &view };
    // The list grows while it is walked, so the loop goes by index; push_back could invalidate an
    // iterator. A child that is hidden or wholly outside its parent is left out together with its
    // descendants.
    for (std::size_t i = 0; i < showing.size(); ++i)
        for (auto* child : showing[i]->getChildren())
            if (child->isVisible() && ! child->getBounds().getIntersection (showing[i]->getLocalBounds()).isEmpty())
                showing.push_back (child);
    for (auto* component : showing)
        if (auto drawn = asDrawn (*component); drawn && drawn->text.isNotEmpty() && ! drawn->area.isEmpty())
            texts.push_back (*drawn);

    juce::StringArray findings;
    // One text can turn up both in the recording and in the component walk; identical lines are
    // kept once.
    for (const auto& drawn : texts)
        if (const auto found = problems (drawn); ! found.isEmpty())
            findings.addIfNotAlreadyThere (describe (drawn, found));
    return findings;
}

} // namespace talvik::tools
