#pragma once

#include <juce_core/juce_core.h>

/** Waiting for something another thread, process or message brings about, with a deadline. */
namespace Polling
{
    /** Checks the condition, doing the step between checks (a sleep, a turn of the message
        loop), until it holds or the time is up; returns the condition's last value, so that a
        change in the last step still counts. */
    template <typename Condition, typename Step>
    bool waitUntil (Condition&& condition, int timeoutMs, Step&& step)
    {
        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() >= deadline)
                return condition();

            step();
        }

        return true;
    }
}
