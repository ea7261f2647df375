/*
 * Holds the colours shared by the painters, as ARGB values with the alpha byte first. Being
 * inline, each is a single object across all the sources that include the header.
 */
#pragma once

#include <juce_graphics/juce_graphics.h>

// The family's one dark theme. Painters read these directly; framework widgets get them through
// PluginLookAndFeel's colour ids.
namespace talvik::plugins::ui::theme
{
inline const juce::Colour backgroundBase { 0xff1a1b1e };
inline const juce::Colour backgroundPanel { 0xff222327 };
inline const juce::Colour backgroundElevated { 0xff2a2b30 };
// Backdrop of the stage view.
inline const juce::Colour backgroundInput { 0xff151618 };
inline const juce::Colour borderSubtle { 0xff2e2f34 };
inline const juce::Colour borderStrong { 0xff3c3d43 };
inline const juce::Colour textPrimary { 0xffe8e8ea };
inline const juce::Colour textSecondary { 0xff9a9ba3 };
inline const juce::Colour textDisabled { 0xff5c5d64 };
inline const juce::Colour accent { 0xff4f8cff };
// The accent colour at an alpha of 0x33, 51 of 255 or one fifth, so whatever lies beneath shows
// through.
inline const juce::Colour accentSoft { 0x334f8cff };
inline const juce::Colour record { 0xffe5484d };
inline const juce::Colour solo { 0xfff5a623 };
inline const juce::Colour mute { 0xff8e8e93 };
inline const juce::Colour meterLow { 0xff30c56a };
inline const juce::Colour meterMid { 0xffe0c341 };
inline const juce::Colour meterHigh { 0xfff08a24 };
// Equal to record but a separate constant, so either can change alone.
inline const juce::Colour meterClip { 0xffe5484d };
inline const juce::Colour gridBar { 0xff3a3b41 };
// Also draws the stage view's guide lines.
inline const juce::Colour gridBeat { 0xff2c2d32 };
} // namespace talvik::plugins::ui::theme
