/*
 * Runs one QNetworkReply at a time for THttpCli. StartRequest checks the URL and proxy settings,
 * creates the reply and connects its signals. The handlers map those signals onto THttpState,
 * stream the body to OnDocData, and ReplyFinished or Abort reports the end through OnRequestDone.
 * Every connected lambda first compares its reply with FReply, so signals from a reply that is no
 * longer current do nothing. FSignalDepth is passed to TSignalScope in the reply handlers, and the
 * destructor checks it to decide whether the manager must outlive this object.
 */
#include "HttpCli.h"

#include "HandlerGuard.h"
#include "PortNumber.h"
#include "SignalScope.h"

#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <iterator>

namespace {

// An empty port text means the default port.
quint16 PortOrDefault(const std::string &text, quint16 defaultPort, const char *what)
{
    // An empty text uses the default. Any other text must parse as a port from 1 to 65535, so "0"
    // or "8o" throws.
    if (text.empty())
        return defaultPort;
    const std::optional<std::uint16_t> port = ParsePort(text);
    if (!port)
        throw EHttpException(std::string("Invalid ") + what + " '" + text + "'");
    return *port;
}

} // namespace

// The manager is a child of this object and is deleted with it, unless the destructor detaches it
// first.
THttpCli::THttpCli() : FManager(new QNetworkAccessManager(this))
{
    FManager->setAutoDeleteReplies(false);
    // No proxy unless one is set: the system's or the application's proxy
    // settings must not redirect the tunnel.
    FManager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
}

THttpCli::~THttpCli()
{
    // The reply is cleared and disconnected before abort, so no handler sees the signals that
    // abort may emit, and OnRequestDone never runs.
    if (FReply) {
        QNetworkReply *reply = FReply;
        FReply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
    }
    if (FSignalDepth > 0) {
        // Destroyed from inside one of our handlers: the reply that emitted
        // is still on the stack, so it and its manager go later.
        FManager->setParent(nullptr);
        FManager->deleteLater();
    }
}

void THttpCli::GetASync()
{
    StartRequest(httpGET);
}

void THttpCli::PostASync()
{
    StartRequest(httpPOST);
}

void THttpCli::StartRequest(THttpRequest type)
{
    // Checked first, so a refused start leaves the running request and its state untouched.
    if (FState != httpReady)
        throw EHttpException("HTTP client busy: a request is already running");

    const QUrl url(QString::fromStdString(URL), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QStringLiteral("http") && scheme != QStringLiteral("https")))
        throw EHttpException("Invalid URL '" + URL + "'");

    QNetworkProxy proxy(QNetworkProxy::NoProxy);
    // An HTTP proxy takes precedence: the SOCKS settings are ignored whenever Proxy is non-empty.
    if (!Proxy.empty()) {
        proxy = QNetworkProxy(QNetworkProxy::HttpProxy, QString::fromStdString(Proxy),
                              PortOrDefault(ProxyPort, 80, "proxy port"),
                              QString::fromStdString(ProxyUsername), QString::fromStdString(ProxyPassword));
    } else if (!SocksServer.empty()) {
        if (SocksLevel == "4")
            // Qt's HTTP stack speaks SOCKS 5 only (see the README).
            throw EHttpException("SOCKS 4 cannot carry HTTP requests (the HTTP tunnel); use SOCKS 5, or the "
                                 "socket transport for SOCKS 4");
        if (!SocksLevel.empty() && SocksLevel != "5")
            throw EHttpException("Invalid SOCKS level '" + SocksLevel + "'");
        proxy = QNetworkProxy(QNetworkProxy::Socks5Proxy, QString::fromStdString(SocksServer),
                              PortOrDefault(SocksPort, 1080, "SOCKS port"));
        if (SocksAuthentication == socksAuthenticateUsercode) {
            proxy.setUser(QString::fromStdString(SocksUsercode));
            proxy.setPassword(QString::fromStdString(SocksPassword));
        }
    }

    QByteArray body;
    // The stream is read to its end here, before the request starts, and a GET never reads it.
    if (type == httpPOST && SendStream) {
        const std::string rest{std::istreambuf_iterator<char>(*SendStream), std::istreambuf_iterator<char>()};
        body = QByteArray(rest.data(), static_cast<qsizetype>(rest.size()));
    }

    QNetworkRequest request(url);
    // A long GET must hand over each piece as it arrives: no HTTP/2 framing,
    // no cache, no transfer timeout.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setTransferTimeout(0);

    // The manager's proxy is set anew on every request, so one request's proxy never carries over
    // to the next.
    FManager->setProxy(proxy);
    FRequestType = type;
    // Cleared before the reply exists, so StatusCode() reads 0 until a response header arrives.
    FStatusCode = 0;
    FReasonPhrase.clear();
    if (type == httpGET) {
        FReply = FManager->get(request);
    } else {
        request.setHeader(QNetworkRequest::ContentTypeHeader,
                          QByteArrayLiteral("application/x-www-form-urlencoded"));
        FReply = FManager->post(request, body);
    }
    FState = httpDnsLookup;

    QNetworkReply *reply = FReply;
    // Qt has no DNS signal, so the state starts at httpDnsLookup and advances only through these
    // lambdas.
    connect(reply, &QNetworkReply::socketStartedConnecting, this, [this, reply] {
        if (reply == FReply && FState == httpDnsLookup)
            FState = httpDnsLookupDone;
    });
    connect(reply, &QNetworkReply::requestSent, this, [this, reply] {
        // The less-than test keeps a late requestSent from moving the state back from
        // httpWaitingBody.
        if (reply == FReply && FState < httpWaitingHeader)
            FState = httpWaitingHeader;
    });
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        if (reply == FReply)
            ReplyMetaData();
    });
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (reply == FReply)
            ReplyReadyRead();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        if (reply == FReply)
            ReplyFinished();
    });
}

void THttpCli::ReadStatus()
{
    // An invalid status attribute means no header yet, and the previous values are kept.
    const QVariant status = FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid())
        return;
    FStatusCode = status.toInt();
    FReasonPhrase = FReply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toByteArray().toStdString();
}

void THttpCli::ReplyMetaData()
{
    // metaDataChanged can fire before any HTTP status exists, and only a status moves the state to
    // httpWaitingBody.
    if (FReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
        FState = httpWaitingBody;
        ReadStatus();
    }
}

void THttpCli::ReplyReadyRead()
{
    TSignalScope scope(this, FSignalDepth);
    // Covers body data that arrives before any metaDataChanged carrying a status.
    if (FState != httpWaitingBody) {
        FState = httpWaitingBody;
        ReadStatus();
    }
    DeliverBody();
}

// Hands every byte the reply holds to OnDocData, one piece per read; stops
// when a handler aborted the request or destroyed this client.
void THttpCli::DeliverBody()
{
    // The QPointer turns null if a handler deletes this client, which ends the loop before any
    // member is touched. The FReply test ends the loop after Abort.
    QPointer<THttpCli> self(this);
    QNetworkReply *reply = FReply;
    while (self && FReply == reply && reply->bytesAvailable() > 0) {
        const QByteArray piece = reply->readAll();
        // An empty read ends the loop even if bytesAvailable still reports data, so the loop
        // cannot spin.
        if (piece.isEmpty())
            break;
        if (OnDocData) {
            // The handler is called from a copy, so a handler that reassigns OnDocData does not
            // destroy the function being run.
            const auto handler = OnDocData;
            CallGuiHandler([&] { handler(this, piece.constData(), static_cast<int>(piece.size())); });
        }
    }
}

void THttpCli::ReplyFinished()
{
    TSignalScope scope(this, FSignalDepth);
    // Remembered so that a data handler that aborted the request during DeliverBody can be
    // detected.
    QNetworkReply *reply = FReply;
    DeliverBody();
    // If a data handler destroyed this client or called Abort, the end is not reported here; Abort
    // has already reported it.
    if (!scope.Alive() || FReply != reply)
        return;
    ReadStatus();

    // A response that arrived whole is no transport failure, whatever its
    // status; a lost connection (also one that cut the body short) is.
    const QNetworkReply::NetworkError error = reply->error();
    int errCode = 0;
    if (error != QNetworkReply::NoError) {
        const bool responded = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
        // Qt numbers connection failures below ProxyConnectionRefusedError. With a response
        // received, only those count, for example RemoteHostClosedError for a body cut short. A
        // whole 404 response gives ContentNotFoundError (203), and errCode stays 0.
        if (!responded || error < QNetworkReply::ProxyConnectionRefusedError)
            errCode = static_cast<int>(error);
        // Without any response the status is 0, and the reason phrase carries Qt's error text.
        if (!responded) {
            FStatusCode = 0;
            FReasonPhrase = reply->errorString().toStdString();
        }
    }

    // The reply is released and the state set to ready before OnRequestDone, so the handler may
    // start the next request.
    FReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->deleteLater();
    FState = httpReady;
    if (OnRequestDone) {
        const auto handler = OnRequestDone;
        // Copied first, because a handler that starts a new request overwrites FRequestType.
        const THttpRequest type = FRequestType;
        CallGuiHandler([&] { handler(this, type, errCode); });
    }
}

void THttpCli::Abort()
{
    if (!FReply)
        return;
    QNetworkReply *reply = FReply;
    FReply = nullptr;
    disconnect(reply, nullptr, this, nullptr);
    reply->abort();
    reply->deleteLater();
    // The fixed status and phrase replace whatever header had already arrived.
    FStatusCode = AbortedStatusCode;
    FReasonPhrase = AbortedReasonPhrase;
    FState = httpReady;
    if (OnRequestDone) {
        const auto handler = OnRequestDone;
        handler(this, FRequestType, httperrAborted);
    }
}
