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

        if (! (std::abs (width) > minimumRangeWidth))
            return 0.0f;

        return (static_cast<float> (value) - rangeMin) / width;
    }

    bool differsFromRecorded (float scaled, double recorded) noexcept
    {
        // A NaN difference is not greater than the threshold, so it never triggers a write.
        return std::abs (scaled - static_cast<float> (recorded)) > changeThreshold;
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
