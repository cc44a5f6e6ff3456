#pragma once

#include "HelperProcessWebView.h"
#include "support/GuiTestSupport.h"
#include "support/TestPageServer.h"

#include <gtest/gtest.h>

/**
    A web view filling a 990 by 550 top-level window at a known place on the test display, a
    page server, and a record of everything the view reported.

    The view starts inside the window while the window is not on screen, as in an editor that
    the host has built but not shown yet.
*/
class WebViewWindowFixture : public ::testing::Test
{
protected:
    static inline const juce::Rectangle<int> windowArea { 40, 30, 990, 550 };

    void SetUp() override;
    void TearDown() override;

    void showWindow();
    void hideWindow();

    /** Runs the message loop until the view has reported this many loads in all. */
    bool waitForLoads (size_t count);

    /** What the view reported loading, in order: the address, or "error page: " and the text. */
    std::vector<juce::String> loads;
    std::vector<std::pair<juce::String, juce::String>> failures;

    TestPageServer server;
    juce::Component window;
    std::unique_ptr<WebView> view;
};
