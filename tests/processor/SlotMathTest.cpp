/*
 * Checks SlotMath's float helpers against edge cases: approximate equality, normalising a value
 * into a min–max range, and whether a value has moved far enough from a recorded one to count as a
 * change. Each case pins one boundary, so any change to a tolerance fails here first.
 */
#include "SlotMath.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
    TEST (SlotMath, ApproximateEqualityUsesAbsoluteAndRelativeTolerances)
    {
        constexpr auto inf = std::numeric_limits<float>::infinity();
        constexpr auto nan = std::numeric_limits<float>::quiet_NaN();
        constexpr auto eps = std::numeric_limits<float>::epsilon();
        constexpr auto tiny = std::numeric_limits<float>::min();

        struct Case
        {
            float a, b;
            bool equal;
        };

        // Pairs straddle each tolerance. One epsilon apart at 1 is equal but two are not, the
        // smallest normal float counts as zero but twice it does not, infinities match only
        // themselves and NaN matches nothing.
        const Case cases[] = {
            { 0.5f, 0.5f, true },
            { 1.0f, 1.0f + eps, true },
            { 1.0f, 1.0f + 2 * eps, false },
            { -1.0f, -1.0f - eps, true }, // negatives use magnitudes
            { -100.0f, -100.0f + 50 * eps, true },
            { 0.0f, tiny, true },
            { 0.0f, 2 * tiny, false },
            { 0.0f, -0.0f, true },
            { inf, inf, true },
            { inf, -inf, false },
            { inf, 3.0e38f, false },
            { nan, nan, false },
            { nan, 0.0f, false },
        };

        for (const auto& c : cases)
            EXPECT_EQ (SlotMath::approximatelyEqual (c.a, c.b), c.equal) << c.a << " vs " << c.b;
    }

    TEST (SlotMath, NormalisedValueOfNarrowOrBrokenRangesIsZero)
    {
        EXPECT_FLOAT_EQ (SlotMath::normalisedValue (3.333, 0.0f, 10.0f), 0.3333f);
        // With a reversed range, (2.5 - 10) / (0 - 10) gives 0.75, and 12 in 0..10 gives 1.2, so
        // the result is never clamped.
        EXPECT_EQ (SlotMath::normalisedValue (2.5, 10.0f, 0.0f), 0.75f);
        EXPECT_EQ (SlotMath::normalisedValue (12.0, 0.0f, 10.0f), 1.2f);
        EXPECT_EQ (SlotMath::normalisedValue (7.0, 5.0f, 5.0f), 0.0f);
        // A width of 9e-6 is too narrow and yields zero, while 1.05e-5 is not; a NaN bound also
        // yields zero.
        EXPECT_EQ (SlotMath::normalisedValue (7.0, 5.0f, 5.000009f), 0.0f);
        EXPECT_NE (SlotMath::normalisedValue (7.0, 5.0f, 5.0000105f), 0.0f);
        EXPECT_EQ (SlotMath::normalisedValue (7.0, 0.0f, std::numeric_limits<float>::quiet_NaN()), 0.0f);
    }

    TEST (SlotMath, OnlyChangesBeyondTheThresholdCount)
    {
        EXPECT_FALSE (SlotMath::differsFromRecorded (0.0005f, 0.0));
        // A difference of exactly 0.001 is not a change, 0.0011 is, and NaN never is.
        EXPECT_FALSE (SlotMath::differsFromRecorded (0.001f, 0.0));
        EXPECT_TRUE (SlotMath::differsFromRecorded (0.0011f, 0.0));
        EXPECT_TRUE (SlotMath::differsFromRecorded (0.01f, 0.0));
        EXPECT_FALSE (SlotMath::differsFromRecorded (std::numeric_limits<float>::quiet_NaN(), 0.0));
    }
}
