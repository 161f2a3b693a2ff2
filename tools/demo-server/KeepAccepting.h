#pragma once

#include <QTcpServer>

#include <functional>
#include <string>

// Keeps a listener accepting through errors. QTcpServer stops accepting for
// good on any accept error but a temporary one, running out of file
// descriptors among them; then one flood of idle connections would lock every
// later client out. With this, the listener logs the error and tries again a
// little later. Also sets a listen backlog that holds a burst of connections.
void KeepAccepting(QTcpServer &listener, std::function<void(const std::string &line)> log);

// How much later the listener tries again after an accept error.
constexpr int AcceptRetryMs = 200;
// Connections the kernel queues before the server accepts them.
constexpr int ListenBacklog = 1024;
