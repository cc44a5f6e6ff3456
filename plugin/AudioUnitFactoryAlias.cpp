// macOS only: the Audio Unit factory under its second name. The framework's client exports
// BrindlewaverAUFactory; hosts whose component description names JuceAUFactory get the same.

#include <AudioToolbox/AudioUnitUtilities.h>

extern "C" void* BrindlewaverAUFactory (const AudioComponentDescription*);

extern "C" __attribute__ ((visibility ("default"))) void* JuceAUFactory (const AudioComponentDescription* description)
{
    return BrindlewaverAUFactory (description);
}
