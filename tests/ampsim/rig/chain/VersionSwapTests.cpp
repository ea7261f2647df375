/*
 * Publishes a series of counted objects through a VersionSwap and checks that a replaced one is
 * kept until a later version is acknowledged and collected, or until all retired ones are freed at
 * once.
 */
#include "core/VersionSwap.h"

#include <gtest/gtest.h>

using talvik::core::VersionSwap;

namespace
{
// Counts the objects alive, so that frees can be seen.
struct Counted
{
    static inline int alive = 0;
    Counted() { ++alive; }
    ~Counted() { --alive; }
    std::uint64_t version = 0;
};
} // namespace

TEST (VersionSwap, FreesOnlyWhatTheAudioThreadHasLeft)
{
    {
        VersionSwap<Counted> swap;
        EXPECT_EQ (swap.acquire(), nullptr);

        swap.publish (std::make_unique<Counted>());
        auto* first = swap.acquire();
        EXPECT_EQ (first->version, 1u);
        swap.acknowledge (1);

        swap.publish (std::make_unique<Counted>()); // version 2; version 1 may still be running
        EXPECT_EQ (swap.acquire()->version, 2u);
        EXPECT_EQ (swap.retiredCount(), 1u) << "equal to the acknowledged version: kept";

        swap.publish (std::make_unique<Counted>()); // version 3
        EXPECT_EQ (swap.retiredCount(), 2u);
        // Versions 1 and 2 are now below the acknowledged 3, so collect frees both and one object
        // is left.
        swap.acknowledge (3);
        swap.collect();
        EXPECT_EQ (swap.retiredCount(), 0u);
        EXPECT_EQ (Counted::alive, 1);

        swap.publish (std::make_unique<Counted>());
        // Version 3 was retired by the publish above and goes without a further acknowledge.
        swap.freeAllRetired();
        EXPECT_EQ (swap.retiredCount(), 0u);
        EXPECT_EQ (swap.published()->version, 4u);
        swap.publish (std::make_unique<Counted>());
        EXPECT_EQ (Counted::alive, 2);
    }
    EXPECT_EQ (Counted::alive, 0) << "the destructor frees the current and the retired objects";
}
