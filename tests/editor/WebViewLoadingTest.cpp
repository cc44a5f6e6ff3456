/*
 * Tests how the helper-process web view loads pages as its window is shown and hidden, using a
 * local page server and the fixture's record of loads and failures. Each test drives the view with
 * goToURL, showWindow and hideWindow, runs the message loop until the reported load count grows,
 * and then waits a little longer so that any extra load would be caught. The first test checks
 * request counts step by step, the second checks that a failed load keeps its error page, and the
 * third compares screenshot pixels with the page's blue background to show the page was drawn.
 */
#include "WebViewWindowFixture.h"

namespace
{
    // Matches the page's CSS background #3366cc, so screenshot pixels can be compared with it.
    const juce::Colour pageColour (0xff3366cc);

    const std::string colouredPage =
        "<!DOCTYPE html><html><head><title>Test page</title></head>"
        "<body style='margin:0; background:#3366cc; color:white; font: 48px sans-serif'>"
        "<p style='margin:40px'>Brindlewaver test page</p></body></html>";

    using Loads = std::vector<juce::String>;
    using GuiTestSupport::countColours;
    using GuiTestSupport::takeScreenshot;

    // Each channel may be off by up to 3: a red of 0x30 (48 against 51) still matches, while 0x2f
    // (47) does not.
    bool isPageColour (juce::Colour c)
    {
        return std::abs (c.getRed() - pageColour.getRed()) <= 3
            && std::abs (c.getGreen() - pageColour.getGreen()) <= 3
            && std::abs (c.getBlue() - pageColour.getBlue()) <= 3;
    }
}

class WebViewLoading : public WebViewWindowFixture
{
protected:
    void SetUp() override
    {
        WebViewWindowFixture::SetUp();
        // Registered after the base SetUp has asserted that the server is listening, so every test
        // here can ask for "/page".
        server.addPage ("/page", colouredPage);
    }
};

TEST_F (WebViewLoading, PageFollowsTheWindowBeingShownAndHidden)
{
    enum class Action
    {
        goToPage,
        show,
        hide
    };

    // Each row is one action, with the request count and the page the view must end on.
    struct Step
    {
        const char* what;
        Action action;
        int pageRequests; // requests the server has seen for the page after the step
        bool pageShowing; // true: the step ends on the page; false: on "about:blank"
    };

    // The counts show the rule being tested: a page asked for while hidden is fetched at once (1)
    // and again on each showing (2, 3, 4), while hiding loads about:blank and leaves the count
    // unchanged.
    const Step steps[] = {
        { "asked for before the window shows", Action::goToPage, 1, true },
        { "window shown for the first time", Action::show, 2, true },
        { "window hidden", Action::hide, 2, false },
        { "window shown again", Action::show, 3, true },
        { "hidden a second time", Action::hide, 3, false },
        { "shown a second time", Action::show, 4, true },
    };

    const auto address = server.getAddress ("/page");

    for (const auto& step : steps)
    {
        // Taken before the action, so each step waits for exactly one more load.
        const auto loadsBefore = loads.size();

        switch (step.action)
        {
            case Action::goToPage: view->goToURL (address); break;
            case Action::show: showWindow(); break;
            case Action::hide: hideWindow(); break;
        }

        // An assertion, so a missed load stops the test instead of shifting every later step's
        // expectations.
        ASSERT_TRUE (waitForLoads (loadsBefore + 1)) << step.what;

        // Each step loads exactly one page: no double loads, no stray reloads.
        GuiTestSupport::runMessageLoopFor (300);
        ASSERT_EQ (loads.size(), loadsBefore + 1) << step.what;
        EXPECT_EQ (loads.back(), step.pageShowing ? address : juce::String ("about:blank")) << step.what;
        EXPECT_EQ (server.getRequestCount ("/page"), step.pageRequests) << step.what;
    }

    // No step, not even the blank page, may be reported as a failed load.
    EXPECT_TRUE (failures.empty());
}

TEST_F (WebViewLoading, FailedLoadIsReplacedByItsErrorTextWhichThenStays)
{
    // Nothing listens on this port yet, so the load fails; lateServer opens the same port later.
    const auto port = TestPageServer::findClosedPort();
    const auto address = "http://127.0.0.1:" + juce::String (port) + "/page";

    view->goToURL (address);
    ASSERT_TRUE (waitForLoads (1));
    ASSERT_EQ (failures.size(), 1u);
    EXPECT_EQ (failures[0].first, address);
    const auto errorText = failures[0].second;
    EXPECT_TRUE (errorText.isNotEmpty());
    // The failure is reported once, and the view then loads an error page that the fixture records
    // as "error page: " followed by the same text.
    EXPECT_EQ (loads, (Loads { "error page: " + errorText }));

    // The first showing loads the error text again, not the address.
    showWindow();
    ASSERT_TRUE (waitForLoads (2));
    EXPECT_EQ (loads[1], "error page: " + errorText);

    // What shows is a text page holding just the error.
    juce::SystemClipboard::copyTextToClipboard ("not yet copied");
    // The sentinel copied just before lets the wait below tell when the script's copy of the body
    // text has arrived.
    view->evaluateJavascript (GuiTestSupport::scriptCopyingToClipboard ("document.body.innerText"));
    EXPECT_TRUE (GuiTestSupport::runMessageLoopUntil ([] { return juce::SystemClipboard::getTextFromClipboard() != "not yet copied"; }));
    // trim removes whitespace that innerText may add around the text.
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard().trim(), errorText);

    // Even once the server is up, hiding and showing brings back the error, not the page.
    TestPageServer lateServer (port);
    ASSERT_TRUE (lateServer.isListening());
    lateServer.addPage ("/page", colouredPage);

    // Hiding loads about:blank and showing loads the error page again, which gives loads 3 and 4.
    hideWindow();
    ASSERT_TRUE (waitForLoads (3));
    showWindow();
    ASSERT_TRUE (waitForLoads (4));
    GuiTestSupport::runMessageLoopFor (300);

    EXPECT_EQ (loads, (Loads { "error page: " + errorText, "error page: " + errorText,
                               "about:blank", "error page: " + errorText }));
    // No request on the port proves the view never asked for the failed address again.
    EXPECT_EQ (lateServer.getRequestCount ("/page"), 0);
    EXPECT_EQ (failures.size(), 1u) << "a failure is reported once";
}

TEST_F (WebViewLoading, PageAskedForWhileShowingLoadsOnceAndIsDrawnInTheWindow)
{
    // The window is shown before goToURL, so showing causes no load of its own and only one load
    // is expected.
    showWindow();
    const auto address = server.getAddress ("/page");
    view->goToURL (address);

    ASSERT_TRUE (waitForLoads (1));
    GuiTestSupport::runMessageLoopFor (300);
    EXPECT_EQ (loads, (Loads { address }));
    EXPECT_EQ (server.getRequestCount ("/page"), 1);

    // The page's colour fills the window's lower part and its text adds others. Drawing can
    // trail the load event a little, so look again until it shows.
    const auto emptyPart = windowArea.withTrimmedTop (300).reduced (20);
    juce::Image shot;

    // Takes screenshots until the patch's centre has the page colour or the loop gives up; the
    // checks below report which part failed.
    GuiTestSupport::runMessageLoopUntil ([&] {
        shot = takeScreenshot();
        return shot.isValid() && isPageColour (shot.getPixelAt (emptyPart.getCentreX(), emptyPart.getCentreY()));
    });

    ASSERT_TRUE (shot.isValid()) << "import could not take a screenshot";
    // More than one colour in the whole shot rules out a blank capture.
    EXPECT_GT (countColours (shot, shot.getBounds(), 2), 1) << "the screenshot is one colour";
    // The patch's corners are checked as well, so the background fills the whole patch and not
    // just its centre.
    EXPECT_TRUE (isPageColour (shot.getPixelAt (emptyPart.getX(), emptyPart.getY())));
    EXPECT_TRUE (isPageColour (shot.getPixelAt (emptyPart.getRight() - 1, emptyPart.getBottom() - 1)));
    // More than two colours inside the window show that the white text was drawn over the
    // background.
    EXPECT_GT (countColours (shot, windowArea, 3), 2) << "the page's text is missing";
}
