/*
 * Checks ConnectionLimiter, which tracks connections by id and network under a total limit and a
 * per-network limit. roomFor reports which connections would have to close to admit one more from
 * a network: an empty list when there is room, nullopt when it must be refused. Only waiting
 * connections may give way, longest waiting first; roomFor itself changes nothing, as the
 * unchanged size shows.
 */
#include "ConnectionLimiter.h"

#include <gtest/gtest.h>

namespace
{
    using Ids = std::vector<ConnectionLimiter::Id>;

    TEST (ConnectionLimiter, AdmitsFreelyBelowBothLimits)
    {
        // Room for four connections in all and two per network.
        ConnectionLimiter limiter (4, 2);
        EXPECT_EQ (limiter.roomFor ("a"), Ids {});

        limiter.add (1, "a");
        EXPECT_EQ (limiter.roomFor ("a"), Ids {});
        EXPECT_EQ (limiter.roomFor ("b"), Ids {});
    }

    TEST (ConnectionLimiter, ANetworkAtItsLimitMakesRoomFromItsLongestWaiting)
    {
        ConnectionLimiter limiter (10, 2);
        limiter.add (1, "a");
        limiter.add (2, "b");
        limiter.add (3, "a");

        // a holds two, its limit; 1 has waited longest since connections start out waiting.
        EXPECT_EQ (limiter.roomFor ("a"), Ids { 1 });
        EXPECT_EQ (limiter.roomFor ("b"), Ids {});

        // Progress sends a connection to the back of the line.
        limiter.setWaiting (1, true);
        EXPECT_EQ (limiter.roomFor ("a"), Ids { 3 });

        // Busy connections never give way; with none waiting, the newcomer is refused.
        limiter.setWaiting (3, false);
        EXPECT_EQ (limiter.roomFor ("a"), Ids { 1 });
        limiter.setWaiting (1, false);
        EXPECT_EQ (limiter.roomFor ("a"), std::nullopt);

        limiter.remove (3);
        EXPECT_EQ (limiter.roomFor ("a"), Ids {});
    }

    TEST (ConnectionLimiter, AFullServerMakesRoomFromTheLongestWaitingOfAnyNetwork)
    {
        ConnectionLimiter limiter (3, 2);
        limiter.add (1, "a");
        limiter.add (2, "b");
        limiter.add (3, "b");

        // The server is full, so c may take the place of the longest waiting connection of any
        // network.
        EXPECT_EQ (limiter.roomFor ("c"), Ids { 1 });
        EXPECT_EQ (limiter.roomFor ("b"), Ids { 2 }) << "one that leaves makes room in both";

        limiter.setWaiting (2, false);
        // With 2 busy, 3 is the only waiting connection of b.
        EXPECT_EQ (limiter.roomFor ("b"), (Ids { 3 }));

        limiter.setWaiting (1, false);
        limiter.setWaiting (3, false);
        EXPECT_EQ (limiter.roomFor ("c"), std::nullopt);
        EXPECT_EQ (limiter.size(), 3u);
    }
}
