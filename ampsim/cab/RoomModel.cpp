#include "ampsim/cab/RoomModel.h"

namespace talvik::ampsim
{

const std::vector<RoomModel>& RoomModel::all()
{
    // Absorption coefficients of walls and ceiling, then floor, at 125 Hz / 1 kHz / 8 kHz. The
    // cabinet stands centred across each room with its front sourceZ from the back wall.
    static const std::vector<RoomModel> rooms {
        { "No room", { false, 6.0, 3.0, 5.0, { 0.2, 0.3, 0.4 }, { 0.02, 0.03, 0.05 }, 3.0, 1.0 } },
        { "Vocal booth", { true, 2.0, 2.4, 1.8, { 0.4, 0.7, 0.8 }, { 0.05, 0.25, 0.5 }, 1.0, 0.5 } },
        { "Studio, dry", { true, 5.0, 3.0, 4.0, { 0.3, 0.5, 0.6 }, { 0.15, 0.1, 0.1 }, 2.5, 1.0 } },
        { "Live room", { true, 8.0, 4.0, 7.0, { 0.1, 0.15, 0.2 }, { 0.02, 0.03, 0.04 }, 4.0, 1.5 } },
        { "Hall", { true, 20.0, 10.0, 30.0, { 0.15, 0.2, 0.25 }, { 0.02, 0.03, 0.05 }, 10.0, 3.0 } },
    };
    return rooms;
}

} // namespace talvik::ampsim
