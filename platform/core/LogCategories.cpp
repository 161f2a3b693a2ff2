/*
 * Defines the five logging categories declared in the header, each showing warnings and above by
 * default.
 */
#include "LogCategories.h"

Q_LOGGING_CATEGORY(lcNet, "corvane.net", QtWarningMsg)
Q_LOGGING_CATEGORY(lcSession, "corvane.session", QtWarningMsg)
Q_LOGGING_CATEGORY(lcAlerts, "corvane.alerts", QtWarningMsg)
Q_LOGGING_CATEGORY(lcLink, "corvane.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcDemo, "corvane.demo", QtWarningMsg)
