#pragma once

#include "DownloadToken.h"
#include "EditorClipboard.h"
#include "PageBridge.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

class BrindlewaverAudioProcessor;
class WebView;

/**
    The plug-in's window: the editor page in a web view, 990 by 550, and the bridge to it,
    which runs every 50 ms on the message thread. The processor holds all the data; an editor
    can come and go at any time.
*/
class BrindlewaverAudioProcessorEditor : public juce::AudioProcessorEditor,
                                         private juce::Timer
{
public:
    static constexpr int width = 990;
    static constexpr int height = 550;
    static constexpr int tickIntervalMs = 50;

    explicit BrindlewaverAudioProcessorEditor (BrindlewaverAudioProcessor&);
    ~BrindlewaverAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    /** Starts a worker that fetches code from the address and hands it to the processor. */
    void startCodeDownload (const juce::String& address);

    /** The page's address for this instance, opened at the given time. */
    static juce::String makePageAddress (const juce::Uuid& instanceId, juce::int64 timeMillis);

    /** The page address this editor loads. */
    const juce::String& getPageAddress() const noexcept { return pageAddress; }

private:
    void timerCallback() override;

    BrindlewaverAudioProcessor& audioProcessor;
    std::unique_ptr<WebView> webView;
    EditorClipboard clipboard;
    std::shared_ptr<DownloadToken> downloadToken;
    PageBridge bridge;
    juce::String pageAddress;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BrindlewaverAudioProcessorEditor)
};
