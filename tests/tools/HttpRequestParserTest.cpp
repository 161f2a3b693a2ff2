/*
 * Checks the incremental HTTP request parser by feeding it raw request bytes and reading back what
 * it produced. ParseInPieces drives the cycle that every test here relies on: Feed some bytes,
 * then call Next until it stops returning Complete, taking Request after each Complete and
 * ErrorStatus after Failed. The tests split the same bytes at every possible size to show that
 * results do not depend on where reads end. They then go through targets, keep-alive rules,
 * refusals with their status codes, size limits and the interim 100-continue offer.
 */
#include "HttpRequestParser.h"
#include "RowName.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds the bytes in pieces of the given size and collects what the parser makes of them.
struct TParsed
{
    // Every request the parser completed, in the order Next reported them.
    std::vector<THttpServerRequest> Requests;
    // Stays 0 unless Next returned Failed; it then holds the parser's status code, such as 400 or
    // 431.
    int ErrorStatus = 0;
};

// Slices the bytes into consecutive pieces of at most piece bytes; with 10 bytes and piece 4 the
// feeds are 4, 4 and 2 bytes long.
TParsed ParseInPieces(const std::string &bytes, std::size_t piece)
{
    THttpRequestParser parser;
    TParsed parsed;
    // Feeding stops at the first failure, so a test sees the status of the first error and no
    // requests parsed from bytes that come after it.
    for (std::size_t at = 0; at < bytes.size() && parsed.ErrorStatus == 0; at += piece) {
        parser.Feed(bytes.substr(at, piece));
        // One feed can finish several requests, as when a whole pipelined batch arrives at once,
        // so Next is called until it no longer returns Complete.
        for (;;) {
            const THttpRequestParser::TResult result = parser.Next();
            if (result == THttpRequestParser::Complete) {
                // The request is copied out at once, before another Next call can move the parser
                // on to the following request.
                parsed.Requests.push_back(parser.Request());
                continue;
            }
            if (result == THttpRequestParser::Failed)
                parsed.ErrorStatus = parser.ErrorStatus();
            // Any result other than Complete ends the inner loop, and the outer loop then feeds
            // more bytes or stops on a failure.
            break;
        }
    }
    return parsed;
}

// Exactly 20 bytes: 10 for the sequence field, 6 for the separator and the body name, and 4 for
// the value. This matches the Content-Length: 20 of the second request.
const std::string PostBody = "sequence=0&body=ywjJ";

// A GET, a POST with a body and a POST in absolute form, back to back as a
// kept-alive connection (or a pipelining client) sends them.
const std::string ThreeRequests = "GET /tunnel HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n"
                                  "POST /post/abc?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                                  "Content-Type: application/x-www-form-urlencoded\r\n"
                                  "Content-Length: 20\r\n\r\n" +
                                  PostBody +
                                  "POST http://127.0.0.1:8080/post/def HTTP/1.0\r\n"
                                  "Content-Length: 4\r\nConnection: Keep-Alive\r\n\r\nab\r\n";

TEST(HttpRequestParser, SameRequestsWhereverTheBytesAreSplit)
{
    // Every split size from 1 byte up to the whole input at once, so some boundary falls inside a
    // request line, a header, a head terminator and a body.
    for (std::size_t piece = 1; piece <= ThreeRequests.size(); ++piece) {
        const TParsed parsed = ParseInPieces(ThreeRequests, piece);
        // The piece size is streamed with each failure so that a failing split can be reproduced.
        ASSERT_EQ(parsed.ErrorStatus, 0) << piece;
        ASSERT_EQ(parsed.Requests.size(), 3u) << piece;

        const THttpServerRequest &get = parsed.Requests[0];
        EXPECT_EQ(get.Method, "GET");
        EXPECT_EQ(get.Path, "/tunnel");
        EXPECT_EQ(get.Body, "");
        // The lookup uses a lowercase name although the request sends Host, so header lookup must
        // ignore case; the null check comes first because Header returns a pointer.
        ASSERT_NE(get.Header("host"), nullptr);
        EXPECT_EQ(*get.Header("host"), "127.0.0.1:8080");

        const THttpServerRequest &post = parsed.Requests[1];
        EXPECT_EQ(post.Method, "POST");
        // Target keeps the request line's form as sent, while Path and Query split it at the
        // question mark, which neither of them keeps.
        EXPECT_EQ(post.Target, "/post/abc?x=1");
        EXPECT_EQ(post.Path, "/post/abc");
        EXPECT_EQ(post.Query, "x=1");
        EXPECT_EQ(post.Body, PostBody) << piece;
        // Set although no Connection header was sent, because this request is HTTP/1.1.
        EXPECT_TRUE(post.KeepAlive);

        const THttpServerRequest &absolute = parsed.Requests[2];
        EXPECT_EQ(absolute.Path, "/post/def");
        // "HTTP/1.0" gives MinorVersion 0, so KeepAlive below is true only because of the
        // Connection: Keep-Alive header.
        EXPECT_EQ(absolute.MinorVersion, 0);
        // The body may hold CR LF; only its length counts.
        EXPECT_EQ(absolute.Body, "ab\r\n");
        EXPECT_TRUE(absolute.KeepAlive);
    }
}

TEST(HttpRequestParser, BareLineFeedsAndLeadingEmptyLinesAreAccepted)
{
    // Two leading line ends, one CR LF and one bare LF, are skipped before the request line, and
    // every line after them ends with LF alone; the large piece feeds everything at once.
    const TParsed parsed = ParseInPieces("\r\n\nGET / HTTP/1.1\nHost: x\n\n", 1000);
    ASSERT_EQ(parsed.Requests.size(), 1u);
    EXPECT_EQ(parsed.Requests[0].Path, "/");
}

struct TTargetCase
{
    const char *Name;
    std::string Target;
    std::string Path;
    std::string Query;
};

PRINTS_AS_NAME(TTargetCase)

class HttpRequestParserTarget : public ::testing::TestWithParam<TTargetCase>
{
};

TEST_P(HttpRequestParserTarget, GivesThePath)
{
    // The target goes into a request line with no headers at all, so the parser must produce a
    // path without a Host header.
    const TParsed parsed = ParseInPieces("GET " + GetParam().Target + " HTTP/1.1\r\n\r\n", 1000);
    ASSERT_EQ(parsed.ErrorStatus, 0);
    ASSERT_EQ(parsed.Requests.size(), 1u);
    EXPECT_EQ(parsed.Requests[0].Path, GetParam().Path);
    EXPECT_EQ(parsed.Requests[0].Query, GetParam().Query);
}

// Absolute targets lose their scheme and authority, and an uppercase scheme is still recognised.
// When nothing follows the authority, or only a query does, the path becomes "/".
INSTANTIATE_TEST_SUITE_P(Cases, HttpRequestParserTarget,
                         ::testing::Values(TTargetCase{"Origin", "/post/x", "/post/x", ""},
                                           TTargetCase{"OriginWithQuery", "/a?b=c&d", "/a", "b=c&d"},
                                           TTargetCase{"Absolute", "http://127.0.0.1:9/post/x?q", "/post/x",
                                                       "q"},
                                           TTargetCase{"AbsoluteUpperCaseScheme", "HTTP://host/t", "/t", ""},
                                           TTargetCase{"AbsoluteWithoutPath", "http://host:80", "/", ""},
                                           TTargetCase{"AbsoluteQueryOnly", "http://host?q", "/", "q"}),
                         RowName);

struct TKeepAliveCase
{
    const char *Name;
    std::string Version;
    std::string Connection; // empty: no header
    // The value the parsed request's KeepAlive flag must have.
    bool KeepAlive;
};

PRINTS_AS_NAME(TKeepAliveCase)

class HttpRequestParserKeepAlive : public ::testing::TestWithParam<TKeepAliveCase>
{
};

TEST_P(HttpRequestParserKeepAlive, FollowsVersionAndConnectionHeader)
{
    // An empty Connection field means the request carries no Connection header at all.
    const std::string header =
        GetParam().Connection.empty() ? "" : "Connection: " + GetParam().Connection + "\r\n";
    const TParsed parsed = ParseInPieces("GET / " + GetParam().Version + "\r\n" + header + "\r\n", 1000);
    ASSERT_EQ(parsed.Requests.size(), 1u);
    EXPECT_EQ(parsed.Requests[0].KeepAlive, GetParam().KeepAlive);
}

// HTTP/1.1 keeps the connection open unless a close token appears, in any case and anywhere in a
// comma-separated list. HTTP/1.0 closes unless keep-alive is asked for.
INSTANTIATE_TEST_SUITE_P(Cases, HttpRequestParserKeepAlive,
                         ::testing::Values(TKeepAliveCase{"Http11", "HTTP/1.1", "", true},
                                           TKeepAliveCase{"Http11Close", "HTTP/1.1", "Close", false},
                                           TKeepAliveCase{"Http11CloseInList", "HTTP/1.1", "TE, close",
                                                          false},
                                           TKeepAliveCase{"Http10", "HTTP/1.0", "", false},
                                           TKeepAliveCase{"Http10KeepAlive", "HTTP/1.0", "keep-alive", true}),
                         RowName);

struct TErrorCase
{
    const char *Name;
    std::string Bytes;
    int Status;
};

PRINTS_AS_NAME(TErrorCase)

class HttpRequestParserError : public ::testing::TestWithParam<TErrorCase>
{
};

TEST_P(HttpRequestParserError, FailsWithTheStatus)
{
    // Whole and byte by byte: a limit must hold however the bytes arrive.
    for (const std::size_t piece : {GetParam().Bytes.size(), std::size_t{1}}) {
        const TParsed parsed = ParseInPieces(GetParam().Bytes, piece);
        EXPECT_EQ(parsed.ErrorStatus, GetParam().Status) << piece;
        // A request that fails must not also show up as completed, in either feed pattern.
        EXPECT_TRUE(parsed.Requests.empty()) << piece;
    }
}

// Builds a complete GET head with count distinct headers, X-H0 up to X-H(count-1), followed by the
// closing empty line.
std::string ManyHeaders(std::size_t count)
{
    std::string head = "GET / HTTP/1.1\r\n";
    for (std::size_t i = 0; i < count; ++i)
        head += "X-H" + std::to_string(i) + ": v\r\n";
    return head + "\r\n";
}

// Each malformed head is refused with a specific status: 400 for syntax, 505 for an unsupported
// HTTP version, 413 for a declared body over MaxBodyBytes, 431 for a head over its byte or
// header-count limit, and 501 for chunked transfer. A Content-Length too large to parse gives 400,
// not 413. The head-size case never sends its final empty line, so that limit must be triggered by
// the buffered bytes alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, HttpRequestParserError,
    ::testing::Values(
        TErrorCase{"TwoWordRequestLine", "GET /\r\n\r\n", 400},
        TErrorCase{"FourWordRequestLine", "GET / x HTTP/1.1\r\n\r\n", 400},
        TErrorCase{"BadMethod", "G(T / HTTP/1.1\r\n\r\n", 400},
        TErrorCase{"NotHttp", "GET / FTP/1.0\r\n\r\n", 400},
        TErrorCase{"Http2", "GET / HTTP/2.0\r\n\r\n", 505},
        TErrorCase{"AsteriskTarget", "OPTIONS * HTTP/1.1\r\n\r\n", 400},
        TErrorCase{"AuthorityTarget", "CONNECT host:80 HTTP/1.1\r\n\r\n", 400},
        TErrorCase{"UrlWithoutHost", "GET http:///x HTTP/1.1\r\n\r\n", 400},
        TErrorCase{"HeaderWithoutColon", "GET / HTTP/1.1\r\nHost\r\n\r\n", 400},
        TErrorCase{"BlankBeforeColon", "GET / HTTP/1.1\r\nHost : x\r\n\r\n", 400},
        TErrorCase{"FoldedHeader", "GET / HTTP/1.1\r\nX-A: b\r\n c\r\n\r\n", 400},
        TErrorCase{"ControlInValue", std::string("GET / HTTP/1.1\r\nX-A: b\x01\r\n\r\n"), 400},
        TErrorCase{"BadContentLength", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", 400},
        TErrorCase{"NegativeContentLength", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        TErrorCase{"ConflictingContentLengths",
                   "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab", 400},
        TErrorCase{"BodyOverTheLimit",
                   "POST / HTTP/1.1\r\nContent-Length: " +
                       std::to_string(THttpRequestParser::MaxBodyBytes + 1) + "\r\n\r\n",
                   413},
        TErrorCase{"HugeContentLength", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
                   400},
        TErrorCase{"ChunkedBody", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 501},
        TErrorCase{"HeadOverTheLimit",
                   "GET / HTTP/1.1\r\nX-Long: " + std::string(THttpRequestParser::MaxHeadBytes, 'a'), 431},
        TErrorCase{"TooManyHeaders", ManyHeaders(THttpRequestParser::MaxHeaderCount + 1), 431}),
    RowName);

// Pairs with TooManyHeaders: exactly MaxHeaderCount headers parse, and one more gives 431.
TEST(HttpRequestParser, TheHeaderCountLimitItselfIsAllowed)
{
    const TParsed parsed = ParseInPieces(ManyHeaders(THttpRequestParser::MaxHeaderCount), 1000);
    EXPECT_EQ(parsed.ErrorStatus, 0);
    EXPECT_EQ(parsed.Requests.size(), 1u);
}

TEST(HttpRequestParser, AnUnfinishedHeadDoesNotGrowPastTheLimit)
{
    THttpRequestParser parser;
    // The head is left open inside a header value, so only the size limit can end it.
    parser.Feed("GET / HTTP/1.1\r\nX-Slow: ");
    THttpRequestParser::TResult result = THttpRequestParser::NeedMore;
    // Up to 100 rounds of 1000 bytes each, far more than the limit needs; the loop stops as soon
    // as Next gives anything but NeedMore.
    for (int i = 0; i < 100 && result == THttpRequestParser::NeedMore; ++i) {
        parser.Feed(std::string(1000, 'a'));
        result = parser.Next();
        // The buffer may exceed the head limit by at most the last feed, so the parser must check
        // the limit on every Next, not only when a line ends.
        EXPECT_LE(parser.Buffered(), THttpRequestParser::MaxHeadBytes + 1000);
    }
    EXPECT_EQ(result, THttpRequestParser::Failed);
    EXPECT_EQ(parser.ErrorStatus(), 431);
    // After failing, the parser holds no buffered bytes.
    EXPECT_EQ(parser.Buffered(), 0u);
}

TEST(HttpRequestParser, ContinueIsOfferedOnceWhileTheBodyIsOutstanding)
{
    THttpRequestParser parser;
    parser.Feed("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    // The head is complete but its 3 body bytes have not arrived, so Next waits and the parser
    // offers a 100 Continue.
    EXPECT_EQ(parser.Next(), THttpRequestParser::NeedMore);
    EXPECT_TRUE(parser.TakeContinue());
    // The offer can be taken only once; the second call gives false, so only one interim response
    // is sent.
    EXPECT_FALSE(parser.TakeContinue());
    parser.Feed("abc");
    ASSERT_EQ(parser.Next(), THttpRequestParser::Complete);
    EXPECT_EQ(parser.Request().Body, "abc");

    // Body already there, or an HTTP/1.0 client: no interim answer.
    THttpRequestParser whole;
    whole.Feed("POST /p HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\nabc");
    // Here the body arrived with the head, so the request completes and no interim answer is
    // offered.
    EXPECT_EQ(whole.Next(), THttpRequestParser::Complete);
    EXPECT_FALSE(whole.TakeContinue());
    THttpRequestParser old;
    old.Feed("POST /p HTTP/1.0\r\nExpect: 100-continue\r\nContent-Length: 3\r\n\r\n");
    EXPECT_EQ(old.Next(), THttpRequestParser::NeedMore);
    // The same head in HTTP/1.0 still waits for its body but offers no continue.
    EXPECT_FALSE(old.TakeContinue());
}

} // namespace
