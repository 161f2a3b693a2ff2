// The start of the tunnel's downstream GET body, as a hostile server or
// proxy may send it: two lines (the second the URL for the POSTs) and then
// the server's stream, in pieces cut by the input's first bytes. Against a
// model: the tunnel connects exactly when the second line ends before more
// than the header limit arrived without it, takes line 2 as the POST URL,
// hands on every later byte once and in order, and raises each event at most
// once; an owner may close or free the tunnel from inside its events.

#include "FuzzSupport.h"
#include "HttpTunnels.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    FuzzInitializeApplication(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    // Byte 0: low 3 bits, how many piece sizes follow (1 to 256 bytes each,
    // times 64 with bit 3); bits 4-5, what the owner does in OnSessionConnected
    // (0 nothing, 1 Close, 2 free the tunnel); bits 6-7, the same in
    // OnDataAvailable. Byte 1: that many 512-byte blocks of filler lead line 1,
    // to reach the header limit.
    std::size_t pos = 0;
    const std::uint8_t mode = data[pos++];
    const std::size_t filler = static_cast<std::size_t>(data[pos++]) * 512;
    std::vector<std::size_t> sizes;
    for (std::size_t i = 0; i < (mode & 7u) && pos < size; ++i)
        sizes.push_back((static_cast<std::size_t>(data[pos++]) + 1) * ((mode & 8u) ? 64 : 1));
    const std::string stream =
        std::string(filler, 'x') + std::string(reinterpret_cast<const char *>(data) + pos, size - pos);
    if (sizes.empty())
        sizes.push_back(stream.size() + 1);
    const int onConnected = (mode >> 4) & 3;
    const int onData = (mode >> 6) & 3;

    // The model.
    std::size_t headerEnd = std::string::npos;
    std::string postUrl;
    const std::size_t first = stream.find("\r\n");
    if (first != std::string::npos) {
        const std::size_t second = stream.find("\r\n", first + 2);
        if (second != std::string::npos) {
            headerEnd = second + 2;
            postUrl = stream.substr(first + 2, second - first - 2);
        }
    }
    bool modelConnects = headerEnd != std::string::npos;
    for (std::size_t fed = 0, turn = 0; fed < stream.size() && modelConnects; ++turn) {
        fed += std::min(sizes[turn % sizes.size()], stream.size() - fed);
        if (fed < headerEnd && fed > MaxTunnelHeaderSize)
            modelConnects = false;
    }

    // Before the tunnel: its destruction at the end still raises events.
    int connected = 0;
    int closed = 0;
    bool freed = false;
    std::string received;
    auto tunnel = std::make_unique<THttpTunnel>("http://127.0.0.1:9/");
    THttpTunnel *raw = tunnel.get();
    auto act = [&](int what) {
        if (what == 1)
            raw->Close();
        else if (what == 2) {
            freed = true;
            tunnel.reset();
        }
    };
    tunnel->OnSessionConnected = [&](TGenericServerConnection *sender) {
        FUZZ_CHECK(sender == raw, "event from another sender");
        FUZZ_CHECK(closed == 0, "connected after closed");
        ++connected;
        act(onConnected);
    };
    tunnel->OnDataAvailable = [&](TGenericServerConnection *sender) {
        FUZZ_CHECK(connected == 1 && closed == 0, "data while not connected");
        std::string bytes;
        sender->Receive(bytes);
        received += bytes;
        act(onData);
    };
    tunnel->OnSessionClosed = [&](TGenericServerConnection *) { ++closed; };
    tunnel->TunnelState = htsConnecting;

    std::size_t fed = 0;
    for (std::size_t turn = 0; fed < stream.size() && !freed; ++turn) {
        const std::size_t piece = std::min(sizes[turn % sizes.size()], stream.size() - fed);
        THttpCli *get = tunnel->GetClient.get();
        if (!get->OnDocData)
            break; // closed: the GET was aborted and reports nothing more
        get->OnDocData(get, stream.data() + fed, static_cast<int>(piece));
        fed += piece;
        if (!freed)
            FUZZ_CHECK(tunnel->ReceiveBuffer.size() <= MaxTunnelHeaderSize + piece,
                       "the tunnel holds " + std::to_string(tunnel->ReceiveBuffer.size()) + " bytes");
    }

    FUZZ_CHECK(connected == (modelConnects ? 1 : 0), "connected " + std::to_string(connected) +
                                                         " times, the model says " +
                                                         (modelConnects ? "1" : "0"));
    FUZZ_CHECK(closed <= 1, "closed " + std::to_string(closed) + " times");
    if (!freed) {
        if (modelConnects) {
            FUZZ_CHECK(tunnel->PostClient->URL == postUrl, "POST URL '" + tunnel->PostClient->URL + "'");
            std::string rest;
            tunnel->Receive(rest);
            received += rest;
        } else {
            FUZZ_CHECK(tunnel->TunnelState != htsConnected, "connected without a header");
        }
        if (modelConnects && onConnected == 0 && onData == 0)
            FUZZ_CHECK(received == stream.substr(headerEnd),
                       "the stream behind the header changed on the way");
    }
    if (modelConnects)
        FUZZ_CHECK(received.size() <= stream.size() - headerEnd, "more bytes handed on than arrived");
    return 0;
}
