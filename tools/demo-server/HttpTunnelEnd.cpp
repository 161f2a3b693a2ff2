/*
 * Serves the HTTP side of a tunnel. A GET opens a tunnel: the response becomes an endless stream
 * that starts with a greeting line and a per-tunnel POST URL, and OnOpenTunnel takes that stream
 * and returns a connection number. The client then sends its bytes as form POSTs to that URL, each
 * with a "sequence" and a P64 "body", and these are passed to OnPosted strictly in sequence order.
 * FTunnels maps a token to its connection and next expected sequence, FTokens maps back, and
 * ConnectionClosed removes both. FHttp owns every live HTTP connection by number and drops each
 * one on a later turn of the event loop.
 */
#include "HttpTunnelEnd.h"

#include "AddressText.h"
#include "ClientSession.h" // PrintableForLog
#include "KeepAccepting.h"
#include "P64Decode.h"
#include "UrlEncode.h"

#include <QRandomGenerator>

#include <cctype>
#include <charconv>
#include <cstdio>

namespace {

// Unguessable, so one client cannot post into another client's stream.
std::string NewToken()
{
    // 32 hex digits from two 64-bit values, plus the terminating zero that snprintf writes.
    char text[33];
    QRandomGenerator *random = QRandomGenerator::system();
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random->generate64()),
                  static_cast<unsigned long long>(random->generate64()));
    return text;
}

// Only text is lowered, so prefix must already be lowercase, as the one caller's literal is.
bool StartsWithNoCase(const std::string &text, const std::string &prefix)
{
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i])
            return false;
    return true;
}

// The Have flags tell a field given empty apart from a field that is missing. Error is empty when
// the form is usable.
struct TPostForm
{
    bool HaveSequence = false;
    std::string Sequence;
    bool HaveBody = false;
    std::string Body;
    std::string Error;
};

// Splits at '&' and URL-decodes each name and value. Names other than sequence and body are
// ignored. A field with no '=' gets an empty value. For example, "sequence=3&body=xyz&x" gives
// Sequence "3" and Body "xyz".
TPostForm ParseForm(const std::string &body)
{
    TPostForm form;
    std::size_t at = 0;
    // The <= lets the text after the last '&' be handled too. Empty pieces, as in "a&&b" or a
    // trailing '&', are skipped.
    while (at <= body.size()) {
        std::size_t amp = body.find('&', at);
        if (amp == std::string::npos)
            amp = body.size();
        const std::string field = body.substr(at, amp - at);
        at = amp + 1;
        if (field.empty())
            continue;
        const std::size_t equals = field.find('=');
        const std::string name = UrlDecode(field.substr(0, equals));
        const std::string value = equals == std::string::npos ? "" : UrlDecode(field.substr(equals + 1));
        if (name == "sequence" || name == "body") {
            bool &have = name == "sequence" ? form.HaveSequence : form.HaveBody;
            // A repeated field is refused rather than letting the last one win, and parsing stops
            // at once.
            if (have) {
                form.Error = "field '" + name + "' given twice";
                return form;
            }
            have = true;
            (name == "sequence" ? form.Sequence : form.Body) = value;
        }
    }
    if (!form.HaveSequence || !form.HaveBody)
        form.Error = "form fields 'sequence' and 'body' are required";
    return form;
}

} // namespace

// Wires up the listener before anything can call Listen, so no connection is missed.
THttpTunnelEnd::THttpTunnelEnd()
{
    connect(&FListener, &QTcpServer::newConnection, this, &THttpTunnelEnd::NewConnections);
    KeepAccepting(FListener, [this](const std::string &line) { Log(line); });
}

THttpTunnelEnd::~THttpTunnelEnd()
{
    FListener.close();
    // Destroys the HTTP connections, whose callbacks capture this, while the rest of the object is
    // still intact.
    FHttp.clear();
}

bool THttpTunnelEnd::Listen(const QHostAddress &address, quint16 port)
{
    // On failure the reason is kept in FErrorText for the caller to report.
    if (!FListener.listen(address, port)) {
        FErrorText = FListener.errorString();
        return false;
    }
    return true;
}

// serverPort reports the port actually bound, so this also shows the port the system picked when 0
// was asked for.
QString THttpTunnelEnd::ListenText() const
{
    return QString::fromStdString(AddressText(FListener.serverAddress())) + QStringLiteral(":") +
           QString::number(FListener.serverPort());
}

// Forgets every tunnel. A POST arriving after this finds no listener, and no token either.
void THttpTunnelEnd::Stop()
{
    FListener.close();
    FHttp.clear();
    FTunnels.clear();
    FTokens.clear();
}

// Called when a tunnel's connection has ended, so later POSTs with its token get 404. Unknown
// connection numbers are ignored.
void THttpTunnelEnd::ConnectionClosed(int connection)
{
    const auto token = FTokens.find(connection);
    if (token == FTokens.end())
        return;
    FTunnels.erase(token->second);
    FTokens.erase(token);
}

void THttpTunnelEnd::NewConnections()
{
    // Drains every pending socket, since one newConnection signal may stand for several.
    while (QTcpSocket *accepted = FListener.nextPendingConnection()) {
        // The socket comes out as a child of the listener. Unparenting it leaves the unique_ptr as
        // its only owner, so it is not deleted twice.
        accepted->setParent(nullptr);
        const int number = FNextHttpNumber++;
        auto http = std::make_unique<THttpServerConnection>(number, std::unique_ptr<QTcpSocket>(accepted));
        http->OnRequest = [this](THttpServerConnection &connection, const THttpServerRequest &request) {
            Request(connection, request);
        };
        // Only the number is captured, so the queued erase does not rely on the finished pointer
        // staying valid.
        http->OnFinished = [this](THttpServerConnection *finished) {
            // Called from inside the connection's own handlers: it goes on
            // the next turn of the loop.
            const int gone = finished->Number();
            QMetaObject::invokeMethod(
                this, [this, gone] { FHttp.erase(gone); }, Qt::QueuedConnection);
        };
        http->OnLog = [this](const std::string &line) { Log(line); };
        FHttp.emplace(number, std::move(http));
    }
}

// Paths under PostPathPrefix accept only POST. Every other path opens a tunnel with GET. Anything
// else gets 405 with the method to use in Allow.
void THttpTunnelEnd::Request(THttpServerConnection &http, const THttpServerRequest &request)
{
    const std::string prefix = PostPathPrefix;
    if (request.Path.compare(0, prefix.size(), prefix) == 0) {
        if (request.Method != "POST")
            Refuse(http, 405,
                   PrintableForLog(request.Method) + " " + PrintableForLog(request.Path) +
                       ": only POST is allowed here",
                   {{"Allow", "POST"}});
        else
            Post(http, request, request.Path.substr(prefix.size()));
    } else if (request.Method == "GET") {
        OpenTunnel(http, request);
    } else {
        Refuse(http, 405,
               PrintableForLog(request.Method) + " " + PrintableForLog(request.Path) +
                   ": a tunnel is opened with GET",
               {{"Allow", "GET"}});
    }
}

void THttpTunnelEnd::OpenTunnel(THttpServerConnection &http, const THttpServerRequest &request)
{
    // With no handler to take the stream, no token or stream is set up at all.
    if (!OnOpenTunnel) {
        Refuse(http, 503, "no tunnels here");
        return;
    }
    const std::string token = NewToken();
    // The address this client reached, so the URL works wherever the
    // listener is bound; a proxy in between reaches it the same way.
    const std::string url = "http://" + AddressText(http.LocalAddress()) + ":" +
                            std::to_string(http.LocalPort()) + PostPathPrefix + token;
    const std::string peer = http.Peer();
    // When no stream socket is returned, nothing more is done and no tunnel entry is made.
    std::unique_ptr<QTcpSocket> socket = http.BeginStream({{"Content-Type", "application/octet-stream"}});
    if (!socket)
        return;
    // Both lines are written before the socket is handed on, so they are the first bytes the
    // client reads from the stream.
    const std::string lines = std::string(GreetingLine) + "\r\n" + url + "\r\n";
    socket->write(lines.data(), static_cast<qint64>(lines.size()));
    const int connection = OnOpenTunnel(std::move(socket));
    // A new tunnel expects sequence 0 first.
    FTunnels[token] = TTunnel{connection, 0};
    FTokens[connection] = token;
    Log("http " + peer + " GET " + PrintableForLog(request.Target) + ": tunnel for connection #" +
        std::to_string(connection));
}

// token is whatever follows the prefix in the path; an unknown one gets 404. The checks run in
// order: content type, form, sequence number, sequence order, P64 body. A refusal at any of these
// steps leaves NextSequence unchanged.
void THttpTunnelEnd::Post(THttpServerConnection &http, const THttpServerRequest &request,
                          const std::string &token)
{
    const auto found = FTunnels.find(token);
    if (found == FTunnels.end()) {
        Refuse(http, 404, "no such tunnel; its connection has ended");
        return;
    }
    const std::string *contentType = request.Header("content-type");
    // A POST without a Content-Type is accepted. A given one only has to start with the form type,
    // in any case, so parameters such as a charset may follow.
    if (contentType && !StartsWithNoCase(*contentType, "application/x-www-form-urlencoded")) {
        Refuse(http, 415, "a tunnel POST is application/x-www-form-urlencoded");
        return;
    }
    const TPostForm form = ParseForm(request.Body);
    if (!form.Error.empty()) {
        Refuse(http, 400, form.Error);
        return;
    }
    std::int32_t sequence = 0;
    const char *end = form.Sequence.data() + form.Sequence.size();
    // from_chars reads a leading '-' for a signed type. The isdigit test on the first character
    // refuses "-0" and similar. stop != end refuses trailing text such as "12x", and values beyond
    // the int32 range give an error.
    const auto [stop, error] = std::from_chars(form.Sequence.data(), end, sequence);
    if (form.Sequence.empty() || error != std::errc() || stop != end || sequence < 0 ||
        !std::isdigit(static_cast<unsigned char>(form.Sequence.front()))) {
        // Only the first 20 characters go into the message, which keeps a long bad value out of
        // the log.
        Refuse(http, 400, "sequence '" + form.Sequence.substr(0, 20) + "' is not a number from 0");
        return;
    }

    TTunnel &tunnel = found->second;
    const int connection = tunnel.Connection;
    // For example, with NextSequence 5: sequence 4 is answered 200 without being applied, 6 gets
    // 409, and 5 is applied and moves NextSequence to 6.
    if (sequence < tunnel.NextSequence) {
        // The client lost the answer and repeats the POST: answered again,
        // not applied again.
        Log("#" + std::to_string(connection) + " POST sequence " + std::to_string(sequence) +
            " was applied before; answered again");
        http.Respond(200);
        return;
    }
    if (sequence > tunnel.NextSequence) {
        Refuse(http, 409,
               "sequence " + std::to_string(sequence) + " is ahead; expected " +
                   std::to_string(tunnel.NextSequence));
        return;
    }
    std::string bytes;
    if (!P64Decode(form.Body, bytes)) {
        Refuse(http, 400, "body is not P64 text");
        return;
    }
    // This is widened before adding 1, so sequence 2147483647 does not overflow. NextSequence
    // moves only after the body has decoded.
    tunnel.NextSequence = static_cast<std::int64_t>(sequence) + 1;
    // Applying may end the connection (a protocol error) and with it this
    // tunnel's entry: nothing of it is used after this call.
    if (!OnPosted || !OnPosted(connection, bytes)) {
        ConnectionClosed(connection);
        Refuse(http, 404, "no such tunnel; its connection has ended");
        return;
    }
    if (OnApplied)
        OnApplied(connection, sequence, bytes);
    http.Respond(200);
}

void THttpTunnelEnd::Refuse(THttpServerConnection &http, int status, const std::string &why,
                            const THttpHeaders &headers)
{
    // The same explanation is logged and sent as the response body.
    Log("http " + http.Peer() + " " + std::to_string(status) + " " + HttpReasonPhrase(status) + ": " + why);
    http.Respond(status, why + "\n", headers);
}

void THttpTunnelEnd::Log(const std::string &line)
{
    if (OnLog)
        OnLog(line);
}
