#pragma once

#include "plugins/ui/RecordedText.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <optional>

namespace talvik::tools
{

// Finds the texts of a view that do not fit where they are drawn: laid out again at their font,
// in their box and by the rules the paint used (juce::GlyphArrangement, as juce::Graphics does),
// a text fits when every character shows, at its font's size, unsqueezed (a squeeze the caller
// chose, to at most 5 %, aside), and lines break only between words or after a hyphen.
// Message thread only.
class TextFitCheck
{
public:
    using Drawn = plugins::ui::RecordedText::Drawn;

    // What gave way, one phrase each ("cut off", "squeezed to 81 %", "breaks \"overdriv|e\"",
    // "drawn at 8 px, not 12"); empty when the text fits.
    static juce::StringArray problems (const Drawn& drawn);

    // A label's or plain text button's text as its look draws it; nothing for other components.
    static std::optional<Drawn> asDrawn (juce::Component& component);

    // Paints the view under a recording and walks every showing component of it: one line per text
    // that does not fit ("\"Zurück zum Rezept\" at 13 px in 96 x 24: squeezed to 88 %").
    static juce::StringArray check (juce::Component& view);

    static juce::String describe (const Drawn& drawn, const juce::StringArray& problems);
};

} // namespace talvik::tools
