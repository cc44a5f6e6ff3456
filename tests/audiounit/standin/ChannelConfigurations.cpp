/*
 * Turns the build's list of input and output channel pairs into au::ChannelInfo values once, on
 * first use, and keeps them in build order; contains and offersChannelCount both search that one
 * list.
 */
#include "ChannelConfigurations.h"

#include <algorithm>

#ifndef JucePlugin_PreferredChannelConfigurations
#error "The build passes the plug-in's JucePlugin_PreferredChannelConfigurations"
#endif

const std::vector<au::ChannelInfo>& ChannelConfigurations::preferred()
{
    static const std::vector<au::ChannelInfo> configurations = [] {
        // Each brace pair in the macro becomes one entry, with the input count first and the
        // output count second.
        const short pairs[][2] = { JucePlugin_PreferredChannelConfigurations };
        std::vector<au::ChannelInfo> list;

        for (const auto& pair : pairs)
            list.push_back ({ pair[0], pair[1] });

        return list;
    }();

    return configurations;
}

bool ChannelConfigurations::contains (int inputChannels, int outputChannels)
{
    const auto& list = preferred();
    return std::find (list.begin(), list.end(), au::ChannelInfo { inputChannels, outputChannels }) != list.end();
}

bool ChannelConfigurations::offersChannelCount (bool isInput, int channels)
{
    const auto& list = preferred();
    return std::any_of (list.begin(), list.end(), [&] (const au::ChannelInfo& info) {
        return (isInput ? info.inputChannels : info.outputChannels) == channels;
    });
}
