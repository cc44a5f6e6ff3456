/*
 * Checks how bridge messages are read from clipboard text, which code addresses and browser
 * addresses pass, and how a parameter message yields its channel and value. Each test is a table
 * of cases, and each case's input is printed beside any failed expectation. Parsing is checked
 * through the kind and rest fields alone. Parameter reading is checked on messages built directly
 * with a rest text, without going through parse.
 */
#include "BridgeMessage.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    using Kind = BridgeMessage::Kind;

    // The expected kinds show that matching is exact and case-sensitive. A bare word followed by a
    // space or a newline is none, and so is "PARAM" without its "|".
    TEST (BridgeMessage, TheFirstMatchingFormDecides)
    {
        struct Case
        {
            const char* text;
            Kind kind;
            const char* rest;
        };

        // The rest is everything after the first "|", kept whole: "PARAM|gain|0.5" gives
        // "gain|0.5", and "BRIN_DL|" gives an empty rest.
        const Case cases[] = {
            { "BRIN_STOP", Kind::stop, "" },
            { "BRIN_STOP ", Kind::none, "" },
            { "brin_stop", Kind::none, "" },
            { "RESEND_STATE", Kind::resendState, "" },
            { "RESEND_STATE\n", Kind::none, "" },
            { "BRIN_DL|https://x/y", Kind::download, "https://x/y" },
            { "BRIN_DL|", Kind::download, "" },
            { "SAVE_UI|[1]", Kind::saveKnobList, "[1]" },
            { "SAVE_UI|", Kind::saveKnobList, "" },
            { "OPEN_URL|https://a", Kind::openAddress, "https://a" },
            { "PARAM|gain|0.5", Kind::setParameter, "gain|0.5" },
            { "PARAM", Kind::none, "" },
            { "", Kind::none, "" },
            { "hello", Kind::none, "" },
        };

        for (const auto& c : cases)
        {
            const auto message = BridgeMessage::parse (c.text);
            EXPECT_EQ (message.kind, c.kind) << c.text;
            EXPECT_EQ (message.rest, c.rest) << c.text;
        }
    }

    TEST (BridgeMessage, CodeComesOnlyFromThePageServer)
    {
        const juce::String origin = "https://pages.example:8443";

        struct Case
        {
            const char* address;
            bool accepted;
        };

        // An address is accepted only if it is the origin followed by "/". The ":8443.evil.test"
        // and ":84431" cases would pass a plain prefix test, so they show that the "/" is
        // required. The scheme is compared by case here, so "HTTPS" fails.
        for (const auto& c : { Case { "https://pages.example:8443/code/1.csd", true },
                               Case { "https://pages.example:8443/", true },
                               Case { "https://pages.example:8443", false },
                               Case { "https://pages.example:8443.evil.test/x", false },
                               Case { "https://pages.example:84431/x", false },
                               Case { "https://user@pages.example:8443/x", false },
                               Case { "https://other.example/x", false },
                               Case { "http://pages.example:8443/x", false },
                               Case { "HTTPS://pages.example:8443/x", false },
                               Case { "file:///etc/passwd", false },
                               Case { "/code/1.csd", false } })
            EXPECT_EQ (BridgeMessage::isAcceptedCodeAddress (c.address, origin), c.accepted) << c.address;
    }

    TEST (BridgeMessage, OnlyWebAddressesGoToTheBrowser)
    {
        struct Case
        {
            const char* address;
            bool accepted;
        };

        // Unlike code addresses, the scheme is matched in any case and needs no "//", as "http:x"
        // shows. A leading space makes the address fail.
        for (const auto& c : { Case { "https://a.test", true }, Case { "HTTP://a.test", true }, Case { "http:x", true },
                               Case { "file:///etc/passwd", false }, Case { "javascript:alert(1)", false },
                               Case { "ftp://a.test", false }, Case { " https://a.test", false } })
            EXPECT_EQ (BridgeMessage::isAcceptedBrowserAddress (c.address), c.accepted) << c.address;
    }

    TEST (BridgeMessage, ParameterValuesAreReadAsFarAsTheyAreNumbers)
    {
        struct Case
        {
            const char* rest;
            bool ok;
            const char* channel;
            double value;
        };

        // The channel ends at the first "|", and a rest with no "|" fails. After the "|", the
        // value is the leading number: "0.5abc" gives 0.5, "abc" still succeeds with 0, and "1|2"
        // gives 1.
        const Case cases[] = {
            { "gain|0.5", true, "gain", 0.5 },
            { "gain| 2e3", true, "gain", 2000.0 },
            { "gain|0.5abc", true, "gain", 0.5 },
            { "gain|abc", true, "gain", 0.0 },
            { "gain|1|2", true, "gain", 1.0 },
            { "|1", true, "", 1.0 },
            { "gain", false, "", 0.0 },
            // JUCE's reader would wrap this exponent round to 1: the value is far beyond a float.
            { "gain|1e4294967297", false, "", 0.0 },
            { "gain|-1E+0000000000000300", true, "gain", -1.0e300 },
        };

        for (const auto& c : cases)
        {
            // The value starts at -1, so a reader that leaves it untouched cannot pass for one
            // that stored 0.
            BridgeMessage message { Kind::setParameter, c.rest };
            juce::String channel;
            double value = -1.0;

            EXPECT_EQ (message.readParameter (channel, value), c.ok) << c.rest;

            if (c.ok)
            {
                EXPECT_EQ (channel, c.channel) << c.rest;
                EXPECT_EQ (value, c.value) << c.rest;
            }
        }

        // NaN is accepted and passed on as NaN, not refused.
        BridgeMessage nan { Kind::setParameter, "x|NaN" };
        juce::String channel;
        double value = 0.0;
        ASSERT_TRUE (nan.readParameter (channel, value));
        EXPECT_TRUE (std::isnan (value));
    }
}
