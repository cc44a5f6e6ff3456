#pragma once

#include "AudioUnitComponent.h"

/**
    The factory entry points the plug-in exports. The host calls the one named in the bundle's
    component description with that description; each call opens a new unit, which the host
    deletes when it closes the component. Both names behave the same.
*/
extern "C"
{
    AudioUnitComponent* BrindlewaverAUFactory (const au::ComponentDescription* description);
    AudioUnitComponent* JuceAUFactory (const au::ComponentDescription* description);
}
