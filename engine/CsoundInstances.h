#pragma once

#include <juce_core/juce_core.h>

// Csound's opaque instance type, as declared in csound/csound.h.
typedef struct CSOUND_ CSOUND;

/**
    Creates and destroys Csound instances, one at a time for the whole process.

    Csound loads its opcode libraries while it creates an instance and unloads them while it
    tears one down. Engines are built and destroyed on several threads (a code update replacing
    an engine while another thread stops one), and two of those loader calls at once free and
    reuse the loader's memory behind the back of every checker that cannot see the loader's own
    lock. Holding one lock of ours around both makes them plainly ordered.

    Only threads that build or destroy engines take this lock, never the render thread.
*/
class CsoundInstances
{
public:
    /** A new instance with the given host data, or nullptr when Csound could not make one. */
    static CSOUND* create (void* hostData);

    /** Ends the instance's performance, if any, and frees it. Does nothing with nullptr. */
    static void destroy (CSOUND* instance);

    /** How many instances made by create() have not been destroyed yet. */
    static int getNumAlive();

private:
    static juce::CriticalSection& lifetimeLock();
    static int numAlive;

    CsoundInstances() = delete;
};
