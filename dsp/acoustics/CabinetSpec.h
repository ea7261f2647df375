#pragma once

#include <vector>

namespace talvik::dsp::acoustics
{

// One cabinet: its box and where the speakers sit on the baffle. Outside sizes in metres.
struct CabinetSpec
{
    // A speaker's centre relative to the centre of the baffle, x to the right, y up (m).
    struct Point
    {
        double x = 0.0;
        double y = 0.0;

        friend bool operator== (const Point&, const Point&) = default;
    };

    bool openBack = false;
    double width = 0.6;
    double height = 0.5;
    double depth = 0.28;
    double openFraction = 1.0; // share of the back that is open (open-back cabinets)
    double damping = 0.5; // 0..1, internal lining
    std::vector<Point> speakers { Point {} };

    friend bool operator== (const CabinetSpec&, const CabinetSpec&) = default;
};

} // namespace talvik::dsp::acoustics
