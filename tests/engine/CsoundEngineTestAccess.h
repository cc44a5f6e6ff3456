#pragma once

#include "CsoundEngine.h"

/** Reaches into an engine from the tests: its lock, to make it busy from another thread, and
    its Csound instance, to read Csound's own state through Csound's API. */
struct CsoundEngineTestAccess
{
    static juce::CriticalSection& lock (CsoundEngine& engine) { return engine.csoundLock; }
    static CSOUND* instance (CsoundEngine& engine) { return engine.csound; }
};
