/*
 * Maps a knob slot's 0-to-1 parameter into its channel range and back, converts doubles to float
 * without overflowing past infinity, and decides when a value has moved enough to be written or
 * counts as equal.
 */
#include "SlotMath.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace SlotMath
{
    float scaledValue (float normalised, float rangeMin, float rangeMax) noexcept
    {
        return rangeMin + normalised * (rangeMax - rangeMin);
    }

    float normalisedValue (double value, float rangeMin, float rangeMax) noexcept
    {
        const auto width = rangeMax - rangeMin;

        // The negated comparison also sends a NaN width to 0; for example, a range of 0 to
        // 0.000001 gives 0, while 0 to 2 maps 0.5 to 0.25.
        if (! (std::abs (width) > minimumRangeWidth))
            return 0.0f;

        return (toFloat (value) - rangeMin) / width;
    }

    bool fitsFloat (double value) noexcept
    {
        return std::abs (value) <= static_cast<double> (std::numeric_limits<float>::max());
    }

    float toFloat (double value) noexcept
    {
        // NaN fails fitsFloat, so it is let through to the cast here; 1e39 falls to the line below
        // and becomes +infinity.
        if (fitsFloat (value) || std::isnan (value))
            return static_cast<float> (value);

        return value > 0.0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    }

    bool differsFromRecorded (float scaled, double recorded) noexcept
    {
        // A NaN difference is not greater than the threshold, so it never triggers a write.
        return std::abs (scaled - toFloat (recorded)) > changeThreshold;
    }

    bool approximatelyEqual (float a, float b) noexcept
    {
        if (! (std::isfinite (a) && std::isfinite (b)))
            return a == b;

        const auto difference = std::abs (a - b);

        return difference <= std::numeric_limits<float>::min()
            || difference <= std::numeric_limits<float>::epsilon() * std::max (std::abs (a), std::abs (b));
    }
}
