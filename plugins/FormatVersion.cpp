#include "plugins/FormatVersion.h"

namespace talvik::plugins
{

bool isNewerVersion (const juce::var& version, int newest)
{
    const auto number = static_cast<double> (version);
    // Written so that NaN, which compares false with everything, counts as newer.
    return ! (number < static_cast<double> (newest) + 1.0);
}

} // namespace talvik::plugins
