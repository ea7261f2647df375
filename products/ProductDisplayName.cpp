/*
 * Compares the id with a fixed table of three rows, exactly and from the top: "virenta" gives
 * "Virenta", while "VIRENTA" matches no row and is returned unchanged.
 */
#include "products/ProductDisplayName.h"

#include <array>
#include <utility>

namespace talvik::products
{

juce::String productDisplayName (const juce::String& productId)
{
    static constexpr std::array<std::pair<const char*, const char*>, 3> products { {
        { "pellaro", "Pellaro" },
        { "virenta", "Virenta" },
        { "solmari", "Solmari" },
    } };

    for (const auto& [id, name] : products)
        if (productId == id)
            return name;
    return productId;
}

} // namespace talvik::products
