#pragma once

// The alert protocol's byte layout, in one place for the client, the demo
// server, the test server and the fuzz targets:
//   client -> server: the plain preamble, then one zlib stream of messages;
//     a message is name/value pairs, each string a 32-bit length and its
//     bytes, ended by a zero length;
//   server -> client: one zlib stream of reply frames: message id, body
//     length, body.
// Every integer is 32-bit little-endian whatever the host. Any change here
// cuts the client off from every server (and the demo server from every
// client) already deployed.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// One name/value pair of a message; a pair whose name is empty is never sent.
struct TMessageField
{
    std::string Name;
    std::string Value;

    bool operator==(const TMessageField &) const = default;
};

// One message to the server, its pairs in sending order.
using TMessageToServer = std::vector<TMessageField>;

// The two preamble lines, in this order: the server's output, then its input,
// switched to zlib. A server that does not see both never reads a message.
extern const char WireSetOutputLine[];
extern const char WireSetInputLine[];

// Both lines, each ended by CR LF: the 59 bytes every client writes first.
const std::string &WirePreamble();

void AppendWireInt32(std::string &out, std::int32_t value);
// The four bytes at `at` must exist. Inline: every reply frame reads two.
inline std::int32_t ReadWireInt32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&value, bytes.data() + at, sizeof value);
    } else {
        for (int i = 3; i >= 0; --i)
            value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    }
    return static_cast<std::int32_t>(value);
}

// Its length, then its bytes.
void AppendWireString(std::string &out, std::string_view text);

// Every pair of the message (none skipped), then the zero length that ends it.
std::string EncodeWireMessage(const TMessageToServer &message);

// A reply frame: id, body length, body.
constexpr std::size_t WireFrameHeaderSize = 8;

struct TWireFrameHeader
{
    std::int32_t Id = 0;
    std::int32_t Length = 0; // as sent: may be negative or huge
};

void AppendWireFrameHeader(std::string &out, std::int32_t id, std::int32_t length);
void AppendWireFrame(std::string &out, std::int32_t id, std::string_view body);
// The WireFrameHeaderSize bytes at `at` must exist.
inline TWireFrameHeader ReadWireFrameHeader(std::string_view bytes, std::size_t at)
{
    return {ReadWireInt32(bytes, at), ReadWireInt32(bytes, at + 4)};
}

// Cuts the message that starts at `at` of an inflated client stream. A field
// longer than maxFieldLength, or a negative one, is BadLength the moment its
// length is there; a message whose pairs pass maxMessageLength bytes is
// TooLong even before it is complete.
struct TWireMessageCut
{
    enum TStatus { Incomplete, Complete, BadLength, TooLong };

    TStatus Status = Incomplete;
    TMessageToServer Message; // when Complete
    std::size_t End = 0;      // when Complete: where the next message starts
    std::string Error;        // "bad name length -1", "message too long"
};

TWireMessageCut CutWireMessage(std::string_view input, std::size_t at, std::int32_t maxFieldLength,
                               std::size_t maxMessageLength);
