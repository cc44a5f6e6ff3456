/*
 * Checks HttpRequestParser::parse, which takes a request head as one string without its closing
 * blank line and returns an error status (0 when accepted), an error text, a flag for Expect:
 * 100-continue, and the request. The request carries the raw target, the decoded path, query
 * parameters and whether to keep the connection. Heads are refused on limits of header lines and
 * body length, on chunked or encoded bodies, on bad framing, on Host and target rules, on versions
 * other than HTTP/1.x, and on bad percent-encoding. The later tests check the decoding of path and
 * query and the version rules for continue and keep-alive.
 */
#include "HttpRequestParser.h"

#include <gtest/gtest.h>

namespace
{
    // Eight header lines and a body of 1000 bytes at most, as the cases at the edge of each limit
    // show.
    constexpr HttpRequestParser::Limits limits { 8, 1000 };

    // Host plus count lines: 7 gives 8 header lines, the limit, and 8 gives 9, one too many.
    std::string headWithHeaderLines (int count)
    {
        std::string head = "GET / HTTP/1.1\r\nHost: localhost";

        for (int i = 0; i < count; ++i)
            head += "\r\nX-" + std::to_string (i) + ": v";

        return head;
    }

    struct HeadCase
    {
        const char* what;
        std::string head;
        // Otherwise the HTTP status the head is refused with.
        int status; // 0: accepted
    };

    // Lets the test framework name a failing case by its description.
    void PrintTo (const HeadCase& c, std::ostream* os) { *os << c.what; }

    class RequestHeads : public testing::TestWithParam<HeadCase>
    {};

    TEST_P (RequestHeads, AreAcceptedOrRefusedBeforeAnyBodyIsRead)
    {
        const auto& [what, head, status] = GetParam();
        const auto parsed = HttpRequestParser::parse (head, limits);
        EXPECT_EQ (parsed.errorStatus, status) << parsed.error;

        // A head that is refused must also not keep its connection open.
        EXPECT_TRUE (status == 0 || ! parsed.request.keepAlive) << "a refused request ends its connection";
    }

    // clang-format off
    INSTANTIATE_TEST_SUITE_P (HttpRequestParser, RequestHeads, testing::Values (
        HeadCase { "plain get", "GET /host-ui/ HTTP/1.1\r\nHost: localhost", 0 },
        HeadCase { "as many header lines as allowed", headWithHeaderLines (7), 0 },
        HeadCase { "one header line too many", headWithHeaderLines (8), 431 },
        HeadCase { "body at the limit", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000", 0 },
        HeadCase { "body over the limit", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1001", 413 },
        HeadCase { "huge length", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 99999999999999999999999", 400 },
        HeadCase { "negative length", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: -1", 400 },
        HeadCase { "two different lengths", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nContent-Length: 6", 400 },
        HeadCase { "the same length twice", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\ncontent-length: 5", 0 },
        HeadCase { "chunked body", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nTransfer-Encoding: chunked", 411 },
        HeadCase { "chunked body beside a length", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nTransfer-Encoding: chunked", 411 },
        HeadCase { "gzip body", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nContent-Encoding: gzip", 415 },
        HeadCase { "brotli body in capitals", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nCONTENT-ENCODING: br", 415 },
        HeadCase { "identity coding", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nContent-Encoding: identity", 0 },
        HeadCase { "continue expected", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nContent-Length: 5\r\nExpect: 100-continue", 0 },
        HeadCase { "unknown expectation", "POST /api/code HTTP/1.1\r\nHost: localhost\r\nExpect: something", 417 },
        HeadCase { "folded header line", "GET / HTTP/1.1\r\nHost: localhost\r\nX-A: one\r\n two", 400 },
        HeadCase { "space before the colon", "GET / HTTP/1.1\r\nHost: localhost\r\nContent-Length : 5", 400 },
        HeadCase { "bare line feed", "GET / HTTP/1.1\nX-A: b", 400 },
        HeadCase { "control character in a value", "GET / HTTP/1.1\r\nHost: localhost\r\nX-A: a\x01z", 400 },
        HeadCase { "absolute target", "GET https://localhost:8456/host-ui/style.css HTTP/1.1\r\nHost: localhost:8456", 0 },
        HeadCase { "absolute target beside another Host", "GET https://localhost/ HTTP/1.1\r\nHost: elsewhere.example", 0 },
        HeadCase { "absolute http target in capitals", "GET HTTP://LOCALHOST:8456/ HTTP/1.1\r\nHost: localhost", 0 },
        HeadCase { "absolute target without Host", "GET https://localhost/ HTTP/1.1", 400 },
        HeadCase { "absolute target of another scheme", "GET ftp://localhost/ HTTP/1.1\r\nHost: localhost", 400 },
        HeadCase { "absolute target with user information", "GET https://user@localhost/ HTTP/1.1\r\nHost: localhost", 400 },
        HeadCase { "absolute target without a host", "GET https:///host-ui/ HTTP/1.1\r\nHost: localhost", 400 },
        HeadCase { "absolute target without a scheme", "GET localhost:8456/host-ui/ HTTP/1.1\r\nHost: localhost", 400 },
        HeadCase { "no Host", "GET / HTTP/1.1", 400 },
        HeadCase { "two Host lines", "GET / HTTP/1.1\r\nHost: localhost\r\nHost: localhost", 400 },
        HeadCase { "Host with a space, a path and user information", "GET / HTTP/1.1\r\nHost: a b/../c@d", 400 },
        HeadCase { "Host with user information", "GET / HTTP/1.1\r\nHost: user@localhost", 400 },
        HeadCase { "empty Host", "GET / HTTP/1.1\r\nHost: ", 400 },
        HeadCase { "Host with a port", "GET / HTTP/1.1\r\nHost: localhost:8456", 0 },
        HeadCase { "Host with a port that is no number", "GET / HTTP/1.1\r\nHost: localhost:84a", 400 },
        HeadCase { "Host as an IPv4 address", "GET / HTTP/1.1\r\nHost: 127.0.0.1:8456", 0 },
        HeadCase { "Host as an IPv6 literal", "GET / HTTP/1.1\r\nHost: [::1]:8456", 0 },
        HeadCase { "Host as a broken IPv6 literal", "GET / HTTP/1.1\r\nHost: [::g]:8456", 400 },
        HeadCase { "Host as an unclosed IPv6 literal", "GET / HTTP/1.1\r\nHost: [::1", 400 },
        HeadCase { "Host with a percent-escape", "GET / HTTP/1.1\r\nHost: loc%61lhost", 0 },
        HeadCase { "Host with a cut percent-escape", "GET / HTTP/1.1\r\nHost: localhost%6", 400 },
        HeadCase { "HTTP/1.0 without Host", "GET / HTTP/1.0", 0 },
        HeadCase { "HTTP/1.0 with a bad Host", "GET / HTTP/1.0\r\nHost: a b", 400 },
        HeadCase { "two spaces in the request line", "GET  / HTTP/1.1\r\nHost: localhost", 400 },
        HeadCase { "HTTP/2 request line", "GET / HTTP/2.0", 505 },
        HeadCase { "bad percent-encoding", "GET /host-ui/%zz HTTP/1.1\r\nHost: localhost", 400 },
        HeadCase { "cut percent-encoding", "GET /host-ui/a% HTTP/1.1\r\nHost: localhost", 400 }
    ), [] (const testing::TestParamInfo<HeadCase>& info) { return "Case" + std::to_string (info.index); });
    // clang-format on

    TEST (HttpRequestParser, DecodesThePathAndTheQuery)
    {
        // Path: %2F becomes "/" and "+" stays. Query: "+" becomes a space and %26 becomes "&". uid
        // appears twice and the first value wins.
        const auto parsed = HttpRequestParser::parse ("GET /host-ui/a%2Fb+c?uid=a+b%26c&empty=&uid=second&flag HTTP/1.1\r\nHost: localhost", limits);
        ASSERT_EQ (parsed.errorStatus, 0) << parsed.error;

        const auto& request = parsed.request;
        // The target stays as received, undecoded.
        EXPECT_EQ (request.target, "/host-ui/a%2Fb+c?uid=a+b%26c&empty=&uid=second&flag");
        EXPECT_EQ (request.path, "/host-ui/a/b+c");
        EXPECT_EQ (request.paramValue ("uid"), "a b&c");
        // A name with an empty value and a name without "=" both count as present.
        EXPECT_TRUE (request.hasParam ("empty"));
        EXPECT_TRUE (request.hasParam ("flag"));
        EXPECT_FALSE (request.hasParam ("missing"));
    }

    TEST (HttpRequestParser, TakesThePathAndQueryOfAnAbsoluteTarget)
    {
        // The absolute target supplies path and query, and the Host line's "other" does not refuse
        // it.
        const auto parsed = HttpRequestParser::parse ("GET https://localhost:8456/host-ui/a%2Fb?uid=x HTTP/1.1\r\nHost: other", limits);
        ASSERT_EQ (parsed.errorStatus, 0) << parsed.error;
        EXPECT_EQ (parsed.request.target, "https://localhost:8456/host-ui/a%2Fb?uid=x");
        EXPECT_EQ (parsed.request.path, "/host-ui/a/b");
        EXPECT_EQ (parsed.request.paramValue ("uid"), "x");

        // With no path after the host, the path is "/" and the query still counts.
        const auto root = HttpRequestParser::parse ("GET https://localhost?uid=y HTTP/1.1\r\nHost: localhost", limits);
        ASSERT_EQ (root.errorStatus, 0) << root.error;
        EXPECT_EQ (root.request.path, "/");
        EXPECT_EQ (root.request.paramValue ("uid"), "y");
    }

    TEST (HttpRequestParser, ExpectsContinueOnlyFromHttp11)
    {
        // One head for both versions; the only capital X is the version digit, since find is
        // case-sensitive and "Expect" has a small x.
        const std::string upload = "POST /api/code HTTP/1.X\r\nHost: localhost\r\nContent-Length: 5\r\nExpect: 100-continue";
        auto http11 = upload;
        auto http10 = upload;
        http11.replace (upload.find ('X'), 1, "1");
        http10.replace (upload.find ('X'), 1, "0");

        EXPECT_TRUE (HttpRequestParser::parse (http11, limits).expectsContinue);
        EXPECT_FALSE (HttpRequestParser::parse (http10, limits).expectsContinue) << "HTTP/1.0 must ignore it";
        // The expectation is ignored, not refused.
        EXPECT_EQ (HttpRequestParser::parse (http10, limits).errorStatus, 0);
    }

    TEST (HttpRequestParser, KeepsTheConnectionOnlyForHttp11WithoutClose)
    {
        EXPECT_TRUE (HttpRequestParser::parse ("GET / HTTP/1.1\r\nHost: localhost", limits).request.keepAlive);
        EXPECT_FALSE (HttpRequestParser::parse ("GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close", limits).request.keepAlive);
        // HTTP/1.0 closes even without a Connection line.
        EXPECT_FALSE (HttpRequestParser::parse ("GET / HTTP/1.0", limits).request.keepAlive);
    }
}
