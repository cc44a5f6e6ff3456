#include "PluginEditor.h"

#include "BrowserLauncher.h"
#include "CodeDownload.h"
#include "PageServerOrigin.h"
#include "PluginProcessor.h"
#include "PluginVersion.h"
#include "WebView.h"

BrindlewaverAudioProcessorEditor::BrindlewaverAudioProcessorEditor (BrindlewaverAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      downloadToken (std::make_shared<DownloadToken> (p, clipboard)),
      bridge (p, clipboard,
              { [this] (const juce::String& address) { startCodeDownload (address); },
                [] (const juce::String& address) { BrowserLauncher::open (address); } },
              pageServerOrigin)
{
    setSize (width, height);
    setWantsKeyboardFocus (true);

    webView = WebView::create();
    webView->setVisible (true);
    addChildComponent (*webView);
    webView->setBounds (0, 0, width, height);

    pageAddress = makePageAddress (audioProcessor.getInstanceId(), juce::Time::currentTimeMillis());
    webView->goToURL (pageAddress);

    // Last, so that the first tick finds the web view and the page request in place.
    startTimer (tickIntervalMs);
}

BrindlewaverAudioProcessorEditor::~BrindlewaverAudioProcessorEditor()
{
    stopTimer();

    downloadToken->revoke();
    webView.reset();
}

juce::String BrindlewaverAudioProcessorEditor::makePageAddress (const juce::Uuid& instanceId, juce::int64 timeMillis)
{
    return juce::String (pageServerOrigin) + "/host-ui/?t=" + juce::String (timeMillis)
         + "&uid=" + instanceId.toString() + "&v=" + pluginVersionText;
}

void BrindlewaverAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}

bool BrindlewaverAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    // Space and return stay with the editor (with any modifier), so they never start or stop
    // the host's transport while the user types in the page.
    return key.getKeyCode() == juce::KeyPress::spaceKey || key.getKeyCode() == juce::KeyPress::returnKey;
}

void BrindlewaverAudioProcessorEditor::resized()
{
    if (webView != nullptr)
        webView->setBounds (getLocalBounds());
}

void BrindlewaverAudioProcessorEditor::startCodeDownload (const juce::String& address)
{
    CodeDownload::start (address, downloadToken);
}

void BrindlewaverAudioProcessorEditor::timerCallback()
{
    bridge.tick (webView.get());
}
