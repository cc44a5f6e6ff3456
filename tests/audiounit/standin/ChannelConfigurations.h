#pragma once

#include "AudioUnitTypes.h"

#include <vector>

/**
    The plug-in's preferred channel configurations, in the order its build lists them (the
    plug-in target's JucePlugin_PreferredChannelConfigurations): the first one is the play
    configuration of a new unit, and the host may initialise the unit in any of them.
*/
class ChannelConfigurations
{
public:
    static const std::vector<au::ChannelInfo>& preferred();

    static bool contains (int inputChannels, int outputChannels);

    /** True when some configuration has this many channels in that direction; a stream format
        with any other count is refused. */
    static bool offersChannelCount (bool isInput, int channels);
};
