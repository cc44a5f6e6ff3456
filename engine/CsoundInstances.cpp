#include "CsoundInstances.h"

#include <csound/csound.h>

int CsoundInstances::numAlive = 0;

juce::CriticalSection& CsoundInstances::lifetimeLock()
{
    // Function-local, so that it exists before any engine of a static object is built.
    static juce::CriticalSection lock;
    return lock;
}

CSOUND* CsoundInstances::create (void* hostData)
{
    // Flags 3: Csound installs no signal handlers and no exit handler; a plug-in must not take
    // those over from its host. A function-local static makes this happen once per process.
    [[maybe_unused]] static const int globalInit = csoundInitialize (CSOUNDINIT_NO_SIGNAL_HANDLER
                                                                     | CSOUNDINIT_NO_ATEXIT);

    const juce::ScopedLock hold (lifetimeLock());
    auto* instance = csoundCreate (hostData);

    if (instance != nullptr)
        ++numAlive;

    return instance;
}

void CsoundInstances::destroy (CSOUND* instance)
{
    if (instance == nullptr)
        return;

    const juce::ScopedLock hold (lifetimeLock());
    csoundStop (instance);
    csoundCleanup (instance); // its result says nothing the caller could still act on
    csoundDestroy (instance);
    --numAlive;
}

int CsoundInstances::getNumAlive()
{
    const juce::ScopedLock hold (lifetimeLock());
    return numAlive;
}
