#pragma once

#include <QLoggingCategory>

// One logging category per layer, for diagnostics on standard error. Debug
// and info messages are off unless switched on, for example with
// QT_LOGGING_RULES="corvane.net.debug=true"; warnings show by default.
// The debug log window's texts do not go through these.
Q_DECLARE_LOGGING_CATEGORY(lcNet)     // corvane.net: sockets, HTTP client, transports
Q_DECLARE_LOGGING_CATEGORY(lcSession) // corvane.session: conversation, main connection
Q_DECLARE_LOGGING_CATEGORY(lcAlerts)  // corvane.alerts: alert windows and grids
Q_DECLARE_LOGGING_CATEGORY(lcLink)    // corvane.link: link channels and the session bus
Q_DECLARE_LOGGING_CATEGORY(lcDemo)    // corvane.demo: the demo alert server
