#pragma once

#include "support/PageServerProcess.h"

#include "PluginProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

class WebView;

/** The page server, started once for the whole run of a test program. */
PageServerProcess& pageServer();

/**
    A host's view of the plug-in: a real processor prepared at 48 kHz, a render thread that
    plays blocks of a constant input through processBlock as a host's audio thread does, and the
    processor's own editor, on screen in a top-level window, showing the page from the real page
    server.

    The page is watched through its own DOM: a probe script, run in the editor's web view, reads
    what the page shows and uploads it to the page server like code, where the test finds it in
    the server's data folder. So the probe never touches the clipboard, which belongs to the
    bridge under test.
*/
class EditorSession : public ::testing::Test
{
public:
    /** A whole CSD whose instrument has the given body (stereo in, stereo out, ksmps 32). */
    static juce::String csd (const juce::String& body);

protected:
    static constexpr double sampleRate = 48000.0;
    static constexpr int blockSize = 512;
    static constexpr float inputLevel = 0.5f;

    void SetUp() override;
    void TearDown() override;

    /** Opens the editor, as a host does when the user opens the plug-in's view. */
    void openEditor();

    /** Closes the editor and the plug-in as a host closes a project, then opens the saved state
        in a new instance (a new instance identifier, as after a restart or on another machine),
        prepared and playing, with no editor open. */
    void reopenProject (const juce::MemoryBlock& state);

    /** Runs a script in the page the editor shows; its result is not read. */
    void runInPage (const juce::String& script);

    /** Reads the page: the JSON value of the expression, evaluated in the page; void when the
        page gave no answer in time. */
    juce::var readPage (const juce::String& expression);

    /** Reads what the page shows (see the snapshot in EditorSession.cpp) until the condition
        holds or the time is up; returns the last snapshot read. */
    juce::var waitForPage (const std::function<bool (const juce::var&)>& condition, int timeoutMs = 20000);

    /** Waits until the page has loaded and started: its functions exist and its code editor
        has its text. */
    juce::var waitForPageReady();

    /** Pumps the message loop until the last rendered output frame is (left, right). */
    bool waitForOutput (float left, float right, int timeoutMs = 20000);

    float lastOutputLeft() const noexcept { return outputLeft.load(); }
    float lastOutputRight() const noexcept { return outputRight.load(); }

    juce::RangedAudioParameter& hostParameter (int slot);

    std::unique_ptr<BrindlewaverAudioProcessor> processor;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    WebView* editorWebView = nullptr;

private:
    void startRendering();
    void stopRendering();

    std::thread renderThread;
    std::atomic<bool> rendering { false };
    std::atomic<float> outputLeft { 0.0f }, outputRight { 0.0f };
    int probeCount = 0;
};

/** JSON text of a string, usable as a JavaScript string literal. */
juce::String jsString (const juce::String& text);
