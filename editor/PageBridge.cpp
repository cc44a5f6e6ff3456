/*
 * Runs the editor's periodic exchange with its page, reading from the processor and writing
 * scripts to the page. Two fields carry state between ticks. stateSent keeps the session push to a
 * single time until a "RESEND_STATE" message clears it. lastClipboardText lets each distinct
 * clipboard text be handled only once, so a message that stays on the clipboard is not repeated.
 */
#include "PageBridge.h"

#include "PageScripts.h"
#include "PluginProcessor.h"

PageBridge::PageBridge (BrindlewaverAudioProcessor& p, Clipboard& c, Actions a, juce::String origin)
    : processor (p),
      clipboard (c),
      actions (std::move (a)),
      pageServerOrigin (std::move (origin))
{
}

void PageBridge::tick (ScriptTarget* page)
{
    // Without a page, only the clipboard is handled. Queued knob moves stay queued until a page
    // exists.
    if (page != nullptr)
    {
        pushSession (*page);
        sendKnobMoves (*page);
    }

    handleClipboard();

    if (page != nullptr)
    {
        sendCompileStatus (*page);
        sendMeters (*page);
    }
}

void PageBridge::pushSession (ScriptTarget& page)
{
    if (stateSent)
        return;

    // Set even when the knob list turns out empty, so an empty list is not retried until
    // "RESEND_STATE".
    stateSent = true;
    const auto [uiJson, channelValues] = processor.getKnobListWithValues();

    // Nothing goes to the page while there is no knob list.
    if (uiJson.isNotEmpty())
        page.evaluateJavascript (PageScripts::restoreSession (uiJson, channelValues));
}

void PageBridge::sendKnobMoves (ScriptTarget& page)
{
    // Reads one move per call, at most 50 per tick. With 120 queued moves, the third tick sends
    // the last 20.
    for (int sent = 0; sent < maxKnobMovesPerTick; ++sent)
    {
        BrindlewaverAudioProcessor::ParamUpdateMessage move;

        if (processor.readPageUpdates (&move, 1) == 0)
            return;

        // The out-of-range move has already been read, so it is dropped, not kept.
        if (move.parameterIndex < 0 || move.parameterIndex >= BrindlewaverAudioProcessor::numSlots)
            return; // the rest waits for the next tick

        // The slot's channel now, bound or not: a slot re-bound since the move was queued
        // reports its new channel.
        const auto channel = processor.getAutomationMap (move.parameterIndex).channel;
        page.evaluateJavascript (PageScripts::updateKnob (channel, move.value));
    }
}

void PageBridge::handleClipboard()
{
    const auto text = clipboard.getText();

    // After a clear, the next tick reads the empty text, stores it and parses it as no message.
    // The page can then send an identical message again, and it counts as a change.
    if (text == lastClipboardText)
        return;

    lastClipboardText = text;
    handleMessage (BridgeMessage::parse (text));
}

void PageBridge::handleMessage (const BridgeMessage& message)
{
    using Kind = BridgeMessage::Kind;

    switch (message.kind)
    {
        case Kind::none:
            return;

        case Kind::stop:
            processor.stopEngine();
            // Clearing is what lets the page send "BRIN_STOP" again and have it seen.
            clipboard.setText ({});
            return;

        case Kind::resendState:
            stateSent = false;
            clipboard.setText ({});
            return;

        case Kind::download:
            if (BridgeMessage::isAcceptedCodeAddress (message.rest, pageServerOrigin))
                actions.startDownload (message.rest);

            return;

        case Kind::saveKnobList:
            // Not cleared: the text stays, and lastClipboardText keeps it from being applied
            // twice.
            processor.takeKnobListFromPage (message.rest);
            return;

        case Kind::openAddress:
            // An empty address leaves the clipboard as it is.
            if (message.rest.isEmpty())
                return;

            if (BridgeMessage::isAcceptedBrowserAddress (message.rest))
                actions.openInBrowser (message.rest);

            clipboard.setText ({});
            return;

        case Kind::setParameter:
        {
            juce::String channel;
            double value = 0.0;

            // Nothing is cleared, so the page must write a different text, such as a new value,
            // for the next one to be seen.
            if (message.readParameter (channel, value))
                processor.updateControlValue (channel, value);

            return;
        }
    }
}

void PageBridge::sendCompileStatus (ScriptTarget& page)
{
    // Sent only when a result is returned.
    if (const auto result = processor.takeCompileResult())
        page.evaluateJavascript (PageScripts::bridgeStatus (result->succeeded, result->log));
}

void PageBridge::sendMeters (ScriptTarget& page)
{
    const auto left = processor.getOutputLevelLeft();
    const auto right = processor.getOutputLevelRight();
    // Sent at every tick with a page, even when the levels have not changed.
    page.evaluateJavascript (PageScripts::updateMeters (left, right));
}
