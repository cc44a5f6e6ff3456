#pragma once

/**
    The arithmetic that ties a knob slot's host parameter (0 to 1) to its Csound channel value,
    all of it in 32-bit float as the host parameters are.
*/
namespace SlotMath
{
    /** A channel value further than this from the recorded one is written to Csound. */
    inline constexpr float changeThreshold = 0.001f;

    /** Ranges narrower than this map every value to 0. */
    inline constexpr float minimumRangeWidth = 1.0e-5f;

    /** rangeMin + p * (rangeMax - rangeMin). */
    float scaledValue (float normalised, float rangeMin, float rangeMax) noexcept;

    /** (x - rangeMin) / (rangeMax - rangeMin), unclamped; 0 for a range of (almost) no width. */
    float normalisedValue (double value, float rangeMin, float rangeMax) noexcept;

    /** True for a finite value that a float holds without overflowing to infinity. */
    bool fitsFloat (double value) noexcept;

    /** The value as a float; beyond a float's range the infinity of its sign. */
    float toFloat (double value) noexcept;

    /** True when a newly scaled value has moved more than the threshold from the last one. */
    bool differsFromRecorded (float scaled, double recorded) noexcept;

    /** Equal within the smallest normal float or one float epsilon relative to the larger
        magnitude; infinities and NaNs only when exactly equal. */
    bool approximatelyEqual (float a, float b) noexcept;
}
