/*
 * Converts part values to display text with a prefix and decimal comma, and typed text back to a
 * number. Formatting picks a row of the shared prefix table, scales, trims zeros and swaps the
 * point for a comma last. Parsing goes the other way: comma to point, unit off, prefix off, then a
 * strict number check.
 */
#include "ampsim/schematic/EngineeringValue.h"

#include "plugins/EngineeringPrefixes.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <string>

namespace talvik::ampsim::schematic
{

namespace
{
juce::String withComma (juce::String text) { return text.replaceCharacter ('.', ','); }

// Text without a point is returned untouched, so "470" keeps its zero. "1.50" becomes "1.5", and
// "2.00" becomes "2." and then "2".
juce::String trimmed (juce::String text)
{
    if (! text.containsChar ('.'))
        return text;
    text = text.trimCharactersAtEnd ("0");
    return text.endsWithChar ('.') ? text.dropLastCharacters (1) : text;
}

// The number alone: one complete finite number of the characters "0123456789.-+eE".
std::optional<double> plainNumber (const juce::String& text)
{
    // from_chars would also accept "inf" and "nan"; their letters are not in this set.
    if (text.isEmpty() || ! text.containsOnly ("0123456789.-+eE"))
        return std::nullopt;
    auto s = text.toStdString();
    // from_chars takes no leading plus; a second sign after it stays and fails.
    if (s.front() == '+')
        s.erase (0, 1);
    double value = 0.0;
    const auto* end = s.data() + s.size();
    const auto [ptr, error] = std::from_chars (s.data(), end, value);
    // A leftover tail means the text was not one number: "1.2.3" stops after "1.2" and is refused.
    if (error != std::errc() || ptr != end || ! std::isfinite (value))
        return std::nullopt;
    return value;
}
} // namespace

juce::String formatValue (double value, const juce::String& unit)
{
    using namespace plugins::engineering;
    const double a = std::abs (value);
    if (unit.isEmpty() || unit == "dB")
    {
        // This path skips trimming, so the decimals chosen by decimalsFor stay, zeros included.
        const auto text = withComma (juce::String (value, decimalsFor (a)));
        return unit.isEmpty() ? text : text + " " + unit;
    }

    const int row = a > 0.0 ? prefixRow (a) : 2; // zero and not-a-number stay unscaled
    juce::String text;
    juce::String symbol;
    // For volts the row only decides the number of decimals; the value is printed unscaled and
    // without a symbol.
    if (unit == "V")
        text = juce::String (value, row <= 1 ? 0 : row >= 3 ? 2 : decimalsFor (a));
    else if (beginsWithPrefix (unit))
        text = juce::String (value, decimalsFor (a));
    else
    {
        const double scaled = value / prefix (row).factor;
        const int decimals = row == 6 && a < 1.0e-12 ? 2 : decimalsFor (std::abs (scaled));
        text = juce::String (scaled, decimals);
        symbol = juce::String::fromUTF8 (prefix (row).symbol);
    }
    return withComma (trimmed (text)) + " " + symbol + unit;
}

std::optional<double> parseValue (const juce::String& text)
{
    auto t = text.trim().replaceCharacter (',', '.');
    static const juce::StringArray units {
        juce::String::fromUTF8 ("\xce\xa9"), "Ohm", "ohm", "Hz", "dB", "F", "V", "A", "H"
    };
    // The unit has to go before the prefix is read, or the last letter of "100 Ohm" would count as
    // milli. "4,7 µF" goes through "4.7 µ" to 4.7 times 1e-6.
    for (const auto& unit : units)
        if (t.endsWith (unit))
        {
            t = t.dropLastCharacters (unit.length()).trim();
            break;
        }
    if (t.isEmpty())
        return std::nullopt;

    double factor = 1.0;
    switch (t.getLastCharacter())
    {
        case 'k':
        case 'K': factor = 1.0e3; break;
        case 'M': factor = 1.0e6; break;
        case 'm': factor = 1.0e-3; break;
        // The character code of the micro sign; a typed "u" means the same.
        case 0xb5:
        case 'u': factor = 1.0e-6; break;
        case 'n': factor = 1.0e-9; break;
        case 'p': factor = 1.0e-12; break;
        default: break;
    }
    if (factor != 1.0)
        t = t.dropLastCharacters (1).trim();

    const auto number = plainNumber (t);
    if (! number)
        return std::nullopt;
    const double value = *number * factor;
    // Checked again because the prefix can overflow a finite number: "1e305M" would be 1e311,
    // beyond the range of a double.
    return std::isfinite (value) ? std::optional (value) : std::nullopt;
}

} // namespace talvik::ampsim::schematic
