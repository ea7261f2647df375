// The EQ's response curve painted headless: the curve crosses a frequency's pixel column at the
// row of the module's own response there.

#include "ampsim/effects/EqCurveScene.h"
#include "ampsim/effects/GraphicEqModule.h"
#include "tests/ampsim/rig/modules/ModuleHost.h"

#include <gtest/gtest.h>

#include <cmath>

namespace talvik::ampsim
{
namespace
{
// The centre row of the opaque stroke in one pixel column; the fill below it is translucent.
std::optional<float> strokeRow (const juce::Image& image, int column)
{
    double sum = 0.0;
    int count = 0;
    for (int row = 0; row < image.getHeight(); ++row)
        if (image.getPixelAt (column, row).getFloatAlpha() > 0.5f)
        {
            sum += row + 0.5;
            ++count;
        }
    if (count == 0)
        return std::nullopt;
    return float (sum / count);
}

TEST (EqPanel, TheCurveCrossesTheKilohertzColumnAtTheModulesResponse)
{
    juce::ScopedJuceInitialiser_GUI gui;
    GraphicEqModule eq (0);
    test::ParameterHost host { &eq };
    eq.prepare (48000.0, 256);

    EqCurveScene scene (eq);
    constexpr int width = 600, height = 120;
    scene.setSize (width, height);
    // The column of 1 kHz on the 20 Hz ... 20 kHz axis; the curve is evaluated at its left edge.
    const int column = juce::roundToInt (width * std::log (1000.0 / 20.0) / std::log (1000.0));
    const float columnHz = 20.0f * std::pow (1000.0f, float (column) / width);

    // Until the next refresh the curve shows the knobs as they were when the scene was sized:
    // flat, on the middle row.
    host.set ("eq.band5", 12.0f);
    const auto stale = strokeRow (scene.createComponentSnapshot (scene.getLocalBounds(), true, 1.0f), column);
    ASSERT_TRUE (stale.has_value());
    EXPECT_NEAR (*stale, height / 2.0f, 1.0f);

    scene.refresh();
    const auto image = scene.createComponentSnapshot (scene.getLocalBounds(), true, 1.0f);
    const auto row = strokeRow (image, column);
    ASSERT_TRUE (row.has_value());
    const float db = eq.getMagnitudeDb (columnHz);
    EXPECT_NEAR (db, 12.0f, 0.1f);
    // -15 dB at the bottom edge, +15 dB at the top.
    EXPECT_NEAR (*row, height - height * (db + 15.0f) / 30.0f, 1.0f);
}

} // namespace
} // namespace talvik::ampsim
