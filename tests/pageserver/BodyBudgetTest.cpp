/*
 * Checks BodyBudget's byte accounting for request bodies. Each network, named by a string, may
 * hold bytes up to its share, and all networks together up to the whole. Bytes given back become
 * free again for any network.
 */
#include "BodyBudget.h"

#include <gtest/gtest.h>

namespace
{
    TEST (BodyBudget, GivesEachNetworkAShareOfTheWhole)
    {
        // A whole of 100 bytes and a share of 40 per network, as the checks below bear out.
        BodyBudget budget (100, 40);

        EXPECT_TRUE (budget.tryTake ("a", 30));
        // a already holds 30, and 30 + 11 = 41 passes the share of 40; 30 + 10 = 40 is just
        // allowed.
        EXPECT_FALSE (budget.tryTake ("a", 11)) << "beyond a's share";
        EXPECT_TRUE (budget.tryTake ("a", 10)) << "up to a's share";
        EXPECT_TRUE (budget.tryTake ("b", 40));
        // a and b hold 40 each, so only 20 of the 100 remain.
        EXPECT_FALSE (budget.tryTake ("c", 21)) << "beyond what is left of the whole";
        EXPECT_TRUE (budget.tryTake ("c", 20));
        EXPECT_TRUE (budget.tryTake ("d", 0)) << "a request without a body needs nothing";
        EXPECT_EQ (budget.bytesTaken(), 100u);

        // Giving back frees a's share and the whole alike; d's 30 then fills the whole again.
        budget.giveBack ("a", 30);
        EXPECT_TRUE (budget.tryTake ("d", 30));
        EXPECT_FALSE (budget.tryTake ("a", 1)) << "the whole is taken again";

        budget.giveBack ("b", 40);
        EXPECT_TRUE (budget.tryTake ("a", 30));
        EXPECT_FALSE (budget.tryTake ("a", 1));
    }

    TEST (BodyBudget, NeverTakesMoreThanAShareEvenForOneBody)
    {
        BodyBudget budget (100, 40);
        EXPECT_FALSE (budget.tryTake ("a", 41));
        // The largest size_t is refused outright, and bytesTaken shows that none of it was
        // counted.
        EXPECT_FALSE (budget.tryTake ("a", static_cast<std::size_t> (-1)));
        EXPECT_EQ (budget.bytesTaken(), 0u);
    }
}
