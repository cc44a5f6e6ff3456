/*
 * Builds the one format the unit renders in and tests a proposed format field by field against
 * that layout. It also folds one interleaved channel into the non-interleaved form so the two
 * compare equal. The big-endian flag follows the build's byte order, so a format is renderable
 * only when its flag matches this machine.
 */
#include "StreamFormat.h"

namespace
{
    constexpr std::uint32_t bytesPerSample = sizeof (float);

    constexpr bool nativeIsBigEndian()
    {
#if JUCE_BIG_ENDIAN
        return true;
#else
        return false;
#endif
    }
}

StreamFormat StreamFormat::floatNonInterleaved (double rate, int channels) noexcept
{
    StreamFormat format;
    format.sampleRate = rate;
    format.formatId = linearPcm;
    format.flags = isFloat | isPacked | isNonInterleaved | (nativeIsBigEndian() ? isBigEndian : 0u);
    format.bytesPerPacket = bytesPerSample;
    format.framesPerPacket = 1;
    format.bytesPerFrame = bytesPerSample;
    format.channelsPerFrame = static_cast<std::uint32_t> (channels);
    // With 4-byte floats this is 32 bits; a frame holds one sample, since each channel has its own
    // buffer.
    format.bitsPerChannel = 8 * bytesPerSample;
    return format;
}

bool StreamFormat::isRenderable() const noexcept
{
    if (sampleRate <= 0.0 || channelsPerFrame == 0)
        return false;

    const auto nonInterleaved = (flags & isNonInterleaved) != 0;

    if (! nonInterleaved && channelsPerFrame > 1)
        return false;

    // Apart from the rate, the channel count and the single-channel interleaving case, each field
    // must equal what floatNonInterleaved sets.
    return formatId == linearPcm
        && (flags & isFloat) != 0
        && (flags & isSignedInteger) == 0
        && (flags & isPacked) != 0
        && ((flags & isBigEndian) != 0) == nativeIsBigEndian()
        && bitsPerChannel == 8 * bytesPerSample
        && framesPerPacket == 1
        && bytesPerFrame == bytesPerSample
        && bytesPerPacket == bytesPerSample;
}

StreamFormat StreamFormat::normalised() const noexcept
{
    auto format = *this;

    if (channelsPerFrame == 1)
        format.flags |= isNonInterleaved;

    return format;
}
