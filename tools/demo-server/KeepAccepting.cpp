/*
 * Sets the listen backlog on a QTcpServer. After any accept error it logs and, AcceptRetryMs
 * later, resumes accepting if the listener is still listening.
 */
#include "KeepAccepting.h"

#include <QTimer>

void KeepAccepting(QTcpServer &listener, std::function<void(const std::string &line)> log)
{
    listener.setListenBacklogSize(ListenBacklog);
    // The listener is the context object, so this handler and its retry timer go away with the
    // listener.
    QObject::connect(&listener, &QTcpServer::acceptError, &listener,
                     [&listener, log = std::move(log)](QAbstractSocket::SocketError) {
                         if (log)
                             log("cannot accept a connection: " + listener.errorString().toStdString() +
                                 "; trying again in " + std::to_string(AcceptRetryMs) + " ms");
                         QTimer::singleShot(AcceptRetryMs, &listener, [&listener] {
                             if (listener.isListening())
                                 listener.resumeAccepting();
                         });
                     });
}
