#pragma once

#include "AudioUnitTypes.h"

/**
    The audio format of one element as the host and the unit agree on it. The unit renders
    32-bit native-endian float linear PCM, one frame per packet, one buffer per channel.
*/
struct StreamFormat
{
    static constexpr std::uint32_t linearPcm = au::fourCharCode ("lpcm");

    enum Flags : std::uint32_t
    {
        isFloat = 1u << 0,
        isBigEndian = 1u << 1,
        isSignedInteger = 1u << 2,
        isPacked = 1u << 3,
        isNonInterleaved = 1u << 5
    };

    double sampleRate = 0.0;
    std::uint32_t formatId = 0;
    std::uint32_t flags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    bool operator== (const StreamFormat&) const = default;

    /** The format the unit renders in, with the given rate and channel count. */
    static StreamFormat floatNonInterleaved (double sampleRate, int channels) noexcept;

    /** True for 32-bit native-endian float linear PCM with one frame per packet, packed,
        non-interleaved when it has more than one channel, at a positive rate. One channel
        given interleaved is the same layout as one channel on its own buffer. */
    bool isRenderable() const noexcept;

    /** The same format with a single channel written as non-interleaved, so that both ways
        of giving one channel compare equal. */
    StreamFormat normalised() const noexcept;

    int getNumChannels() const noexcept { return static_cast<int> (channelsPerFrame); }
};
