// A hostile client of the demo server: bytes into one client session, cut
// into reads by the input's first bytes, optionally behind a valid preamble
// and inside a zlib stream (so the fuzzer reaches the messages). Whatever
// arrives, the session never crashes, ends at most once and is then silent,
// inflates into bounded memory, and what it sends back is a zlib stream of
// well-formed frames.

#include "ClientSession.h"
#include "FuzzSupport.h"
#include "SessionRegistry.h"
#include "ZLibEx.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace {

std::int32_t ReadInt32(const std::string &bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    return static_cast<std::int32_t>(value);
}

// The server's stream must inflate and cut into whole frames with ids > 0.
void CheckServerStream(const std::string &output)
{
    if (output.empty())
        return;
    TZLibDecompressor inflater;
    try {
        inflater.Decompress(output);
    } catch (const std::exception &error) {
        FuzzFail(std::string("the server's stream does not inflate: ") + error.what());
    }
    const std::string &frames = inflater.Output;
    std::size_t at = 0;
    while (at < frames.size()) {
        FUZZ_CHECK(frames.size() - at >= 8, "a frame header is cut off");
        const std::int32_t id = ReadInt32(frames, at);
        const std::int32_t length = ReadInt32(frames, at + 4);
        FUZZ_CHECK(id > 0, "a frame for message id " + std::to_string(id));
        FUZZ_CHECK(length >= 0 && static_cast<std::size_t>(length) <= frames.size() - at - 8,
                   "a frame's length " + std::to_string(length) + " runs past the stream");
        at += 8 + static_cast<std::size_t>(length);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    // Byte 0: low 3 bits, how many read sizes follow (1 to 256 bytes each);
    // bit 3, a valid preamble goes first; bit 4, the rest is deflated.
    std::size_t pos = 0;
    const std::uint8_t mode = data[pos++];
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < (mode & 7u) && pos < size; ++i)
        sizes.push_back(static_cast<std::size_t>(data[pos++]) + 1);
    if (sizes.empty())
        sizes.push_back(size);
    std::string stream(reinterpret_cast<const char *>(data) + pos, size - pos);
    if (mode & 0x10) {
        TZLibCompressor deflater(clDefault);
        deflater.Write(stream);
        deflater.Flush();
        stream = std::move(deflater.Output);
    }
    if (mode & 0x08)
        stream = "command=set_output&mode=zlib\r\ncommand=set_input&mode=zlib\r\n" + stream;

    TDemoServerOptions options;
    TSessionRegistry sessions;
    TClientSession session(options, sessions);
    std::string output;
    int ends = 0;
    bool outputAfterEnd = false;
    session.OnOutput = [&](const std::string &bytes) {
        if (ends > 0)
            outputAfterEnd = true;
        output += bytes;
    };
    session.OnEnd = [&](const std::string &reason) {
        FUZZ_CHECK(!reason.empty(), "a session ended without a reason");
        ++ends;
    };
    session.OnLog = [](const std::string &line) {
        for (const char c : line)
            FUZZ_CHECK(c >= 0x20 && c < 0x7F, "a log line with a control or non-ASCII byte");
    };

    std::size_t at = 0;
    for (std::size_t turn = 0; at < stream.size(); ++turn) {
        const std::size_t piece = std::min(sizes[turn % sizes.size()], stream.size() - at);
        session.Receive(stream.substr(at, piece));
        at += piece;
        if (turn % 4 == 0)
            session.PushAlerts({"CORVANE-main\r\nw_id=1&symbol=ABC\r\n"});
    }
    FUZZ_CHECK(ends <= 1, "the session ended " + std::to_string(ends) + " times");
    FUZZ_CHECK(!outputAfterEnd, "output after the session ended");
    FUZZ_CHECK(ends == 0 || session.Ended(), "OnEnd without Ended()");
    FUZZ_CHECK(sessions.Size() <= TSessionRegistry::Capacity, "the session registry grew past its capacity");
    CheckServerStream(output);
    return 0;
}
