/*
 * Picks a background and text colour pair for a button from the pixels around it. The pixels
 * outside the button are reduced to one median luminance, and the candidate plates are tried in
 * order against it, so an earlier plate wins even when a later one has more contrast.
 */
#include "ampsim/views/ButtonPlate.h"

#include "plugins/ui/Theme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace talvik::ampsim
{

double ButtonPlate::luminance (juce::Colour colour)
{
    // Undoes the sRGB curve for one channel: 10 / 255 = 0.039 takes the linear branch, 11 / 255 =
    // 0.043 the power one.
    const auto linear = [] (juce::uint8 value)
    {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow ((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear (colour.getRed()) + 0.7152 * linear (colour.getGreen()) + 0.0722 * linear (colour.getBlue());
}

double ButtonPlate::contrast (double a, double b) { return (std::max (a, b) + 0.05) / (std::min (a, b) + 0.05); }

ButtonPlate ButtonPlate::over (const juce::Image& behind, juce::Rectangle<int> button)
{
    namespace theme = plugins::ui::theme;
    // Each plate's text keeps far more than 4.5:1 on it (14.7, 21, 14.7 and 21). Black still stands
    // out from a middle grey where the theme's dark plate does not, white where the light one does not.
    const std::array<ButtonPlate, 4> plates { { { theme::backgroundInput, theme::textPrimary },
                                                { juce::Colours::black, juce::Colours::white },
                                                { theme::textPrimary, theme::backgroundInput },
                                                { juce::Colours::white, juce::Colours::black } } };
    std::vector<double> ring;
    const juce::Image::BitmapData pixels (behind, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < behind.getHeight(); ++y)
        for (int x = 0; x < behind.getWidth(); ++x)
            if (! button.contains (x, y))
                ring.push_back (luminance (pixels.getPixelColour (x, y)));
    if (ring.empty())
        return plates[0];
    // The median, unlike a mean, is not pulled by a few bright spots; of an even count it is the
    // upper one.
    const auto middle = ring.begin() + (std::ptrdiff_t)(ring.size() / 2);
    std::nth_element (ring.begin(), middle, ring.end());
    const double around = *middle;
    const auto* best = &plates[0];
    // Black and white together cover the whole range: at their worst, a luminance near 0.179, both
    // still give about 4.58.
    for (const auto& plate : plates)
    {
        const double c = contrast (luminance (plate.background), around);
        if (c >= 4.5)
            return plate;
        if (c > contrast (luminance (best->background), around))
            best = &plate;
    }
    return *best;
}

} // namespace talvik::ampsim
