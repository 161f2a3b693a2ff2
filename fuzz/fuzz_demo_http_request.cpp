// A hostile HTTP client of the demo server's tunnel end: raw bytes into the
// request parser, cut into reads by the input's first bytes. The requests and
// the final outcome must not depend on how the bytes were cut, and the parser
// never holds more than one request's limits plus one read.

#include "FuzzSupport.h"
#include "HttpRequestParser.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// What one run yields: the description of each complete request in arrival order, and the error
// status of the failure that stopped the run, or 0 if none did.
struct TOutcome
{
    std::vector<std::string> Requests;
    int ErrorStatus = 0;
};

// Flattens every parsed field into one string so the runs can be compared with ==. The body's size
// is written before its bytes, so bodies of different length never describe alike.
std::string Describe(const THttpServerRequest &request)
{
    std::string text = request.Method + ' ' + request.Target + " -> " + request.Path + " ? " + request.Query +
                       " 1." + std::to_string(request.MinorVersion) +
                       (request.KeepAlive ? " keep" : " close") +
                       (request.ExpectsContinue ? " continue" : "") + '\n';
    for (const auto &[name, value] : request.Headers)
        text += name + ": " + value + '\n';
    return text + "body " + std::to_string(request.Body.size()) + ": " + request.Body;
}

// Holds for every complete request: the path starts with '/', header count and body stay within
// the parser's limits, and the body is exactly Content-Length bytes, or empty without that header.
void CheckRequest(const THttpServerRequest &request)
{
    FUZZ_CHECK(!request.Method.empty() && !request.Target.empty(), "request without method or target");
    FUZZ_CHECK(!request.Path.empty() && request.Path.front() == '/',
               "path does not start with '/': " + request.Path);
    FUZZ_CHECK(request.Headers.size() <= THttpRequestParser::MaxHeaderCount, "too many headers kept");
    FUZZ_CHECK(request.Body.size() <= THttpRequestParser::MaxBodyBytes, "body over the limit");
    const std::string *length = request.Header("content-length");
    FUZZ_CHECK(length ? std::stoull(*length) == request.Body.size() : request.Body.empty(),
               "body length differs from Content-Length");
}

// Feeds the stream in pieces, cycling through the sizes, and after each piece takes out every
// request that is complete before the next piece goes in; the first failure ends the run.
TOutcome Run(const std::string &stream, const std::vector<std::size_t> &sizes)
{
    TOutcome outcome;
    THttpRequestParser parser;
    std::size_t at = 0;
    for (std::size_t turn = 0; at < stream.size(); ++turn) {
        const std::size_t size = std::min(sizes[turn % sizes.size()], stream.size() - at);
        parser.Feed(stream.substr(at, size));
        at += size;
        for (;;) {
            const THttpRequestParser::TResult result = parser.Next();
            if (result == THttpRequestParser::Complete) {
                CheckRequest(parser.Request());
                outcome.Requests.push_back(Describe(parser.Request()));
                continue;
            }
            if (result == THttpRequestParser::Failed) {
                FUZZ_CHECK(parser.ErrorStatus() >= 400 && parser.ErrorStatus() < 600 &&
                               !parser.ErrorText().empty(),
                           "failure without a status and a reason");
                FUZZ_CHECK(std::string(HttpReasonPhrase(parser.ErrorStatus())) != "Unknown",
                           "failure status without a reason phrase: " + std::to_string(parser.ErrorStatus()));
                outcome.ErrorStatus = parser.ErrorStatus();
                return outcome;
            }
            // Any other result means the parser needs more bytes, so the next piece is fed.
            break;
        }
        // At most one request's head and body may wait, plus the piece just fed, which can be up
        // to `size` bytes.
        FUZZ_CHECK(parser.Buffered() <=
                       THttpRequestParser::MaxHeadBytes + THttpRequestParser::MaxBodyBytes + size,
                   "parser buffers " + std::to_string(parser.Buffered()) + " bytes");
    }
    return outcome;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Byte 0: how many read sizes follow (low 3 bits); each size byte gives
    // 1 to 256 bytes, repeated until the stream is used up.
    std::size_t pos = 0;
    // For example byte 0 = 0x0A gives 2 sizes; the next bytes 0x00 and 0xFF give pieces of 1 and
    // 256 bytes.
    const std::size_t sizeCount = data[pos++] & 7;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < sizeCount && pos < size; ++i)
        sizes.push_back(static_cast<std::size_t>(data[pos++]) + 1);
    // One size as large as the whole input, so the stream goes in as a single piece.
    if (sizes.empty())
        sizes.push_back(size);
    const std::string stream(reinterpret_cast<const char *>(data) + pos, size - pos);

    const TOutcome cut = Run(stream, sizes);
    // A size one above the stream's length feeds it all in one call: for 10 bytes, min(11, 10) =
    // 10.
    const TOutcome whole = Run(stream, {stream.size() + 1});
    FUZZ_CHECK(cut.Requests == whole.Requests && cut.ErrorStatus == whole.ErrorStatus,
               "the outcome depends on how the bytes arrived: " + std::to_string(cut.Requests.size()) +
                   " requests, " + std::to_string(cut.ErrorStatus) + " cut; " +
                   std::to_string(whole.Requests.size()) + " requests, " + std::to_string(whole.ErrorStatus) +
                   " whole");
    return 0;
}
