#pragma once

namespace talvik::ampsim::routing
{

// The grid the routing view places nodes on, shared by the simple chain and the auto-layout so
// that a chain built one way lines up with a chain arranged the other.
struct LayoutGrid
{
    static constexpr float left = 40.0f;
    static constexpr float top = 40.0f;
    static constexpr float columnWidth = 166.0f;
    static constexpr float rowHeight = 96.0f;
};

} // namespace talvik::ampsim::routing
