/*
 * Carries a byte stream over HTTP with two clients: one long GET brings the server's data down,
 * and one POST at a time sends data up. Connect starts the GET. GetClientDocData reads the two
 * leading lines to learn the POST URL, then raises OnDataAvailable so the owner drains
 * ReceiveBuffer through Receive. Send queues bytes and requests a wake-up; CheckForSend starts a
 * POST, PostClientRequestDone either advances Sequence or arranges a retry, and SendTimerTimer
 * aborts a POST past its deadline. Events are raised through helpers that report whether the
 * handler freed the tunnel.
 */
#include "HttpTunnels.h"

#include "DebugOutput.h"
#include "Exceptions.h"
#include "P64.h"
#include "Timer.h"
#include "WakeMeSoon.h"

namespace {

constexpr int SendTimerInterval = 100; // ms
constexpr double MillisecondsPerDay = 86400000.0;
// FailureCount must rise above this to end the tunnel, so with no successes in between the fourth
// failed POST closes it.
constexpr std::int32_t MaxNetFailures = 3;

} // namespace

THttpTunnel::THttpTunnel(const std::string &Url)
{
    SendWakeUp = std::make_unique<TWakeMeSoon>();
    SendWakeUp->OnWakeUp = [this] { CheckForSend(); };
    PostBody = std::make_unique<std::stringstream>();
    GetClient = std::make_unique<THttpCli>();
    GetClient->OnDocData = [this](THttpCli *Sender, const char *Buffer, int Len) {
        GetClientDocData(Sender, Buffer, Len);
    };
    GetClient->OnRequestDone = [this](THttpCli *Sender, THttpRequest RqType, int ErrCode) {
        GetClientRequestDone(Sender, RqType, ErrCode);
    };
    PostClient = std::make_unique<THttpCli>();
    PostClient->OnRequestDone = [this](THttpCli *Sender, THttpRequest RqType, int ErrCode) {
        PostClientRequestDone(Sender, RqType, ErrCode);
    };
    // PostClient reads each request body from PostBody, which is why the destructor releases
    // PostClient before PostBody.
    PostClient->SendStream = PostBody.get();
    this->Url = Url;
    SendTimer = std::make_unique<TTimer>();
    SendTimer->SetInterval(SendTimerInterval);
    SendTimer->OnTimer = [this] { SendTimerTimer(); };
}

THttpTunnel::~THttpTunnel()
{
    *FAlive = false;
    Close();
    GetClient.reset();
    PostClient.reset();
    PostBody.reset();
    SendWakeUp.reset();
    SendTimer.reset();
}

bool THttpTunnel::RaiseEvent(const TNotifyEvent &Event)
{
    // Copies: the handler may reassign the event it is running from, or free
    // this tunnel.
    const TNotifyEvent handler = Event;
    const std::shared_ptr<bool> alive = FAlive;
    if (handler)
        handler(this);
    // False means the handler freed the tunnel, and the caller must then return without touching
    // any member.
    return *alive;
}

bool THttpTunnel::DebugMessage(const std::string &Text)
{
    const TDebugMessageEvent handler = OnDebugMessage;
    const std::shared_ptr<bool> alive = FAlive;
    if (handler)
        handler(this, Text);
    return *alive;
}

// The HTTP proxy wins over SOCKS.
void THttpTunnel::SetUpProxy(THttpCli &Client)
{
    // Exactly one branch applies: HTTP proxy settings when Proxy is set, otherwise SOCKS when
    // SocksLevel is set, otherwise both proxy kinds are cleared.
    if (!Proxy.empty()) {
        Client.Proxy = Proxy;
        Client.ProxyPort = std::to_string(ProxyPort);
        Client.ProxyUsername = ProxyUsername;
        Client.ProxyPassword = ProxyPassword;
        Client.SocksServer.clear();
        Client.SocksPort.clear();
        Client.SocksUsercode.clear();
        Client.SocksPassword.clear();
        Client.SocksAuthentication = socksNoAuthentication;
    } else if (!SocksLevel.empty()) {
        Client.Proxy.clear();
        Client.ProxyPort.clear();
        Client.ProxyUsername.clear();
        Client.ProxyPassword.clear();
        Client.SocksServer = SocksServer;
        Client.SocksPort = SocksPort;
        Client.SocksUsercode = SocksUsercode;
        Client.SocksPassword = SocksPassword;
        Client.SocksLevel = SocksLevel;
        Client.SocksAuthentication =
            SocksUsercode.empty() ? socksNoAuthentication : socksAuthenticateUsercode;
    } else {
        Client.Proxy.clear();
        Client.ProxyPort.clear();
        Client.ProxyUsername.clear();
        Client.ProxyPassword.clear();
        Client.SocksServer.clear();
        Client.SocksPort.clear();
        Client.SocksUsercode.clear();
        Client.SocksPassword.clear();
    }
}

bool THttpTunnel::Connect()
{
    // A closed tunnel stays closed, so each tunnel connects at most once.
    Assert(TunnelState == htsIdle);
    TunnelState = htsConnecting;
    // Both clients take the proxy settings now, although the POST URL only becomes known from the
    // GET body.
    SetUpProxy(*PostClient);
    SetUpProxy(*GetClient);
    GetClient->URL = Url;
    try {
        GetClient->GetASync();
    } catch (const Exception &e) {
        ErrorText = "THttpTunnel.Connect, " + e.ClassName() + ", " + e.Message() + ", " +
                    std::to_string(GetClient->StatusCode()) + ", " + GetClient->ReasonPhrase();
        Close();
        return false;
    }
    return true;
}

void THttpTunnel::GetClientDocData(THttpCli *, const char *Buffer, int Len)
{
    ReceiveBuffer.append(Buffer, static_cast<size_t>(Len));
    if (TunnelState == htsConnecting) {
        // Line 1 is ignored; line 2 is where this connection's POSTs go. The
        // lines may arrive split over any number of pieces.
        const size_t first = ReceiveBuffer.find("\r\n");
        if (first != std::string::npos) {
            // Example: the buffer "A\r\nB\r\nxy" gives first=1 and second=4, so the URL is "B".
            // Erasing six bytes leaves "xy" as stream data.
            const size_t second = ReceiveBuffer.find("\r\n", first + 2);
            if (second != std::string::npos) {
                PostClient->URL = ReceiveBuffer.substr(first + 2, second - first - 2);
                ReceiveBuffer.erase(0, second + 2);
                TunnelState = htsConnected;
                // If the handler freed the tunnel, nothing below may run.
                if (!RaiseEvent(OnSessionConnected))
                    return;
            }
        }
        // Still connecting after 64 KiB means the two leading lines never arrived.
        if (TunnelState == htsConnecting && ReceiveBuffer.size() > MaxTunnelHeaderSize) {
            if (DebugMessage("Invalid tunnel header from server:  " + std::to_string(ReceiveBuffer.size())))
                Close();
            return;
        }
    }
    // The piece that completes line 2 also reports the bytes behind it.
    if (TunnelState == htsConnected && !ReceiveBuffer.empty())
        RaiseEvent(OnDataAvailable);
}

void THttpTunnel::GetClientRequestDone(THttpCli *, THttpRequest, int)
{
    // The end of the downstream GET, for any reason, ends the connection.
    Close();
}

void THttpTunnel::Receive(std::string &Data)
{
    if (TunnelState == htsConnected || TunnelState == htsClosed) {
        // A moved-from string has no guaranteed contents, so the clear leaves ReceiveBuffer surely
        // empty.
        Data = std::move(ReceiveBuffer);
        ReceiveBuffer.clear();
    }
}

void THttpTunnel::Send(const std::string &Data)
{
    Assert(TunnelState == htsConnected || TunnelState == htsClosed);
    // After Close, data is dropped silently.
    if (TunnelState == htsClosed)
        return;
    SendBuffer += Data;
    // The POST is started later by CheckForSend on the wake-up, never inside Send itself.
    SendWakeUp->RequestWakeUp();
}

void THttpTunnel::CheckForSend()
{
    bool newChunk = false;
    switch (SendState) {
    case hssIdle:
        if (SendBuffer.empty())
            return;
        newChunk = true;
        break;
    case hssRetry:
        // PostBody still holds the failed POST: it goes again unchanged.
        break;
    case hssPosting:
    case hssStopped:
        return;
    }

    const THttpState state = PostClient->State();
    if (state == httpReady) {
        // The chunk leaves SendBuffer only when its POST can start, so a busy
        // client never costs a chunk.
        if (newChunk) {
            // Example: with 15000 bytes queued, three successful POSTs carry 6000, 6000 and 3000
            // bytes. Sequence is written into the body here, so a retry repeats the same number.
            const std::string chunk = SendBuffer.substr(0, TunnelChunkSize);
            SendBuffer.erase(0, chunk.size());
            PostBody->str("sequence=" + std::to_string(Sequence) + "&body=" + P64Encode(chunk));
        }
        // SendTimeout is in milliseconds and TDateTime counts in days, so 30000 ms adds about
        // 0.000347.
        SendDeadline = Now() + SendTimeout / MillisecondsPerDay;
        SendState = hssPosting;
        // This clears the stream's end-of-file flag left by the last read, and the seek rewinds it
        // so that a retry sends the whole body again.
        PostBody->clear();
        PostBody->seekg(0);
        try {
            PostClient->PostASync();
        } catch (const Exception &e) {
            ReportException(e, "HttpTunnels, THttpTunnel.CheckForSend");
            if (!DebugMessage("Unexpected Exception:  THttpTunnel.CheckForSend, " + e.ClassName() + ", " +
                              e.Message() + ", " + std::to_string(PostClient->StatusCode()) + ", " +
                              PostClient->ReasonPhrase()))
                return;
            SendState = hssStopped;
            Close();
        }
    } else if (state == httpDnsLookupDone || state == httpWaitingHeader) {
        // Busy for now; the data waits in SendBuffer (or PostBody, to retry).
    } else {
        // Any other client state cannot carry a POST, so sending stops and the tunnel closes.
        if (!DebugMessage("HTTP Not Ready on Write:  " + std::to_string(PostClient->StatusCode()) + ", " +
                          PostClient->ReasonPhrase() + ", State=" + std::to_string(state)))
            return;
        SendState = hssStopped;
        Close();
    }
}

void THttpTunnel::PostClientRequestDone(THttpCli *, THttpRequest, int ErrCode)
{
    // Completion is acted on only once the client is back in httpReady.
    if (PostClient->State() != httpReady)
        return;
    SendState = hssIdle;
    const int status = PostClient->StatusCode();
    if (ErrCode == 0 && status == 200) {
        // Each success pays off one earlier failure. Example: two failures and then a success
        // leave FailureCount at 1.
        if (FailureCount > 0)
            --FailureCount;
        ++Sequence;
        // More data may be waiting.
        SendWakeUp->RequestWakeUp();
        return;
    }

    ++FailureCount;
    const std::string details = std::to_string(status) + ", " + PostClient->ReasonPhrase() +
                                ", state: " + std::to_string(PostClient->State());
    if (FailureCount > MaxNetFailures) {
        if (DebugMessage("ERROR sending data to server:  " + details))
            Close();
        return;
    }
    // With no error code and no status, the retry goes ahead without any debug message.
    if (ErrCode != 0 || status != 0) {
        // The owner may have closed or freed the tunnel from its handler.
        if (!DebugMessage("Error sending data to server:  " + details) || TunnelState == htsClosed)
            return;
    }
    // The retry reuses PostBody unchanged, with the same sequence number and chunk.
    SendState = hssRetry;
    SendWakeUp->RequestWakeUp();
}

void THttpTunnel::SendTimerTimer()
{
    // This only acts while a POST is outstanding and its deadline has passed.
    if (SendState == hssPosting && Now() > SendDeadline) {
        // The client reports the aborted POST as a failure from inside Abort;
        // PostClientRequestDone counts it and retries.
        try {
            PostClient->Abort();
        } catch (const std::exception &) {
        }
    }
}

void THttpTunnel::Close()
{
    // A second call does nothing, so the destructor's Close after an earlier close raises no
    // second OnSessionClosed.
    if (TunnelState == htsClosed)
        return;
    // An unfinished leading line is no part of the server's stream.
    if (TunnelState == htsConnecting)
        ReceiveBuffer.clear();
    TunnelState = htsClosed;
    if (GetClient) {
        // The handlers are removed before Abort, so the aborted requests cannot call back into
        // this tunnel's completion methods.
        GetClient->OnDocData = nullptr;
        GetClient->OnRequestDone = nullptr;
        GetClient->Abort();
    }
    if (PostClient) {
        PostClient->OnRequestDone = nullptr;
        PostClient->Abort();
        // From here on, CheckForSend returns at once and no further POST starts.
        SendState = hssStopped;
    }
    // Raised last, once all state is final, because the handler may free the tunnel.
    RaiseEvent(OnSessionClosed);
}
