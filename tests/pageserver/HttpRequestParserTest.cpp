#include "HttpRequestParser.h"

#include <gtest/gtest.h>

namespace
{
    constexpr HttpRequestParser::Limits limits { 8, 1000 };

    std::string headWithHeaderLines (int count)
    {
        std::string head = "GET / HTTP/1.1";

        for (int i = 0; i < count; ++i)
            head += "\r\nX-" + std::to_string (i) + ": v";

        return head;
    }

    struct HeadCase
    {
        const char* what;
        std::string head;
        int status; // 0: accepted
    };

    void PrintTo (const HeadCase& c, std::ostream* os) { *os << c.what; }

    class RequestHeads : public testing::TestWithParam<HeadCase>
    {};

    TEST_P (RequestHeads, AreAcceptedOrRefusedBeforeAnyBodyIsRead)
    {
        const auto& [what, head, status] = GetParam();
        const auto parsed = HttpRequestParser::parse (head, limits);
        EXPECT_EQ (parsed.errorStatus, status) << parsed.error;

        EXPECT_TRUE (status == 0 || ! parsed.request.keepAlive) << "a refused request ends its connection";
    }

    // clang-format off
    INSTANTIATE_TEST_SUITE_P (HttpRequestParser, RequestHeads, testing::Values (
        HeadCase { "plain get", "GET /host-ui/ HTTP/1.1\r\nHost: localhost", 0 },
        HeadCase { "as many header lines as allowed", headWithHeaderLines (8), 0 },
        HeadCase { "one header line too many", headWithHeaderLines (9), 431 },
        HeadCase { "body at the limit", "POST /api/code HTTP/1.1\r\nContent-Length: 1000", 0 },
        HeadCase { "body over the limit", "POST /api/code HTTP/1.1\r\nContent-Length: 1001", 413 },
        HeadCase { "huge length", "POST /api/code HTTP/1.1\r\nContent-Length: 99999999999999999999999", 400 },
        HeadCase { "negative length", "POST /api/code HTTP/1.1\r\nContent-Length: -1", 400 },
        HeadCase { "two different lengths", "POST /api/code HTTP/1.1\r\nContent-Length: 5\r\nContent-Length: 6", 400 },
        HeadCase { "the same length twice", "POST /api/code HTTP/1.1\r\nContent-Length: 5\r\ncontent-length: 5", 0 },
        HeadCase { "chunked body", "POST /api/code HTTP/1.1\r\nTransfer-Encoding: chunked", 411 },
        HeadCase { "chunked body beside a length", "POST /api/code HTTP/1.1\r\nContent-Length: 5\r\nTransfer-Encoding: chunked", 411 },
        HeadCase { "gzip body", "POST /api/code HTTP/1.1\r\nContent-Length: 5\r\nContent-Encoding: gzip", 415 },
        HeadCase { "brotli body in capitals", "POST /api/code HTTP/1.1\r\nContent-Length: 5\r\nCONTENT-ENCODING: br", 415 },
        HeadCase { "identity coding", "POST /api/code HTTP/1.1\r\nContent-Length: 5\r\nContent-Encoding: identity", 0 },
        HeadCase { "continue expected", "POST /api/code HTTP/1.1\r\nContent-Length: 5\r\nExpect: 100-continue", 0 },
        HeadCase { "unknown expectation", "POST /api/code HTTP/1.1\r\nExpect: something", 417 },
        HeadCase { "folded header line", "GET / HTTP/1.1\r\nX-A: one\r\n two", 400 },
        HeadCase { "space before the colon", "GET / HTTP/1.1\r\nContent-Length : 5", 400 },
        HeadCase { "bare line feed", "GET / HTTP/1.1\nX-A: b", 400 },
        HeadCase { "control character in a value", "GET / HTTP/1.1\r\nX-A: a\x01z", 400 },
        HeadCase { "absolute target", "GET https://localhost/ HTTP/1.1", 400 },
        HeadCase { "two spaces in the request line", "GET  / HTTP/1.1", 400 },
        HeadCase { "HTTP/2 request line", "GET / HTTP/2.0", 505 },
        HeadCase { "bad percent-encoding", "GET /host-ui/%zz HTTP/1.1", 400 },
        HeadCase { "cut percent-encoding", "GET /host-ui/a% HTTP/1.1", 400 }
    ), [] (const testing::TestParamInfo<HeadCase>& info) { return "Case" + std::to_string (info.index); });
    // clang-format on

    TEST (HttpRequestParser, DecodesThePathAndTheQuery)
    {
        const auto parsed = HttpRequestParser::parse ("GET /host-ui/a%2Fb+c?uid=a+b%26c&empty=&uid=second&flag HTTP/1.1", limits);
        ASSERT_EQ (parsed.errorStatus, 0) << parsed.error;

        const auto& request = parsed.request;
        EXPECT_EQ (request.target, "/host-ui/a%2Fb+c?uid=a+b%26c&empty=&uid=second&flag");
        EXPECT_EQ (request.path, "/host-ui/a/b+c");
        EXPECT_EQ (request.paramValue ("uid"), "a b&c");
        EXPECT_TRUE (request.hasParam ("empty"));
        EXPECT_TRUE (request.hasParam ("flag"));
        EXPECT_FALSE (request.hasParam ("missing"));
    }

    TEST (HttpRequestParser, KeepsTheConnectionOnlyForHttp11WithoutClose)
    {
        EXPECT_TRUE (HttpRequestParser::parse ("GET / HTTP/1.1", limits).request.keepAlive);
        EXPECT_FALSE (HttpRequestParser::parse ("GET / HTTP/1.1\r\nConnection: close", limits).request.keepAlive);
        EXPECT_FALSE (HttpRequestParser::parse ("GET / HTTP/1.0", limits).request.keepAlive);
    }
}
