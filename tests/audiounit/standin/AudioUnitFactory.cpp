#include "AudioUnitFactory.h"

namespace
{
    AudioUnitComponent* openComponent (const au::ComponentDescription* description)
    {
        // The unit reads its type, subtype and manufacturer from the description it was opened with.
        if (description == nullptr)
            return nullptr;

        return new AudioUnitComponent (*description);
    }
}

extern "C" __attribute__ ((visibility ("default"))) AudioUnitComponent* BrindlewaverAUFactory (const au::ComponentDescription* description)
{
    return openComponent (description);
}

// Hosts whose component description names the framework's default factory find the same.
extern "C" __attribute__ ((visibility ("default"))) AudioUnitComponent* JuceAUFactory (const au::ComponentDescription* description)
{
    return openComponent (description);
}
