#pragma once

#include <string>
#include <string_view>
#include <vector>

/**
    The line protocol between WebView and its helper process (brindlewaver-webview).

    Every message is one line ending in '\n'. A line is a list of fields separated by tabs; the
    first field names the message. Inside a field a backslash, line feed, carriage return and
    tab are written as "\\", "\n", "\r" and "\t", so a script or an error text of several lines
    still travels as one line.

    Commands (WebView to helper, on the helper's standard input):
        GOTO    <address>   load an address; it becomes the page that RESTORE shows again
        BLANK               load "about:blank" without forgetting the page
        RESTORE             load the remembered page again (or the error text that replaced it)
        EVAL    <script>    run a script in the page; its result is not reported
    The helper ends when its input ends.

    Events (helper to WebView, on the helper's standard output):
        WINDOW  <xid>                the X11 window id of the helper's GtkPlug, sent once
        LOADED  <address>            a load finished successfully (also "about:blank")
        FAILED  <address> <message>  a load failed (cancelled loads are not reported);
                                     the helper now shows the message as plain text and
                                     RESTORE shows that text from then on
        ERROR_PAGE_LOADED <message>  the plain-text error page finished loading

    Plain std::string code: the helper links no JUCE.
*/
namespace WebViewProtocol
{
    std::string escapeField (std::string_view text);
    std::string unescapeField (std::string_view field);

    /** Joins escaped fields with tabs and appends the line feed. */
    std::string makeLine (const std::vector<std::string>& fields);

    /** Splits one line (without its line feed) into unescaped fields. */
    std::vector<std::string> parseLine (std::string_view line);

    /** Moves every complete line out of the buffer (without the line feeds); an incomplete
        last line stays in the buffer for the next read. */
    std::vector<std::string> takeCompleteLines (std::string& buffer);
}
