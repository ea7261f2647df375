/*
 * Picks component values for a power supply by rectifier kind: it starts from the struct's
 * defaults and overwrites the rectifier resistance and the reservoir and screen capacitors.
 */
#include "dsp/nonlinear/PowerSupplyDesign.h"

namespace talvik::dsp::nonlinear
{

PowerSupplyDesign PowerSupplyDesign::forRectifier (RectifierType type)
{
    // Fields the switch doesn't touch keep their defaults, such as 4700 ohms for firstDropOhms.
    // Even silicon differs from a default-built supply: 30 ohms and 100 uF replace 60 ohms and 47
    // uF.
    PowerSupplyDesign supply;
    supply.rectifier = type;

    switch (type)
    {
        case RectifierType::silicon:
            supply.rectifierOhms = 30.0;
            supply.reservoirFarads = 100.0e-6;
            supply.screenFarads = 50.0e-6;
            break;

        case RectifierType::gz34:
            supply.rectifierOhms = 80.0;
            supply.reservoirFarads = 40.0e-6;
            supply.screenFarads = 20.0e-6;
            break;

        case RectifierType::fiveY3:
            supply.rectifierOhms = 100.0;
            supply.reservoirFarads = 16.0e-6;
            supply.screenFarads = 20.0e-6;
            break;

        case RectifierType::fiveU4:
        default:
            // An unknown kind gets the middle-of-the-road 5U4 supply.
            supply.rectifierOhms = 100.0;
            supply.reservoirFarads = 40.0e-6;
            supply.screenFarads = 20.0e-6;
            break;
    }

    return supply;
}

} // namespace talvik::dsp::nonlinear
