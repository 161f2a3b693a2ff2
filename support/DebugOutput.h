#pragma once

#include <exception>
#include <functional>
#include <string>

// Where DebugOutput and ReportException write: the sink the program installs
// at start-up (the client installs its debug log window, see
// MiscDebugWindows.h). Without one the text goes to standard error, one line
// per text, so programs and layers without a GUI can report too.
using TDebugOutputSink = std::function<void(const std::string &text)>;

// An empty sink restores standard error.
void SetDebugOutputSink(TDebugOutputSink sink);

void DebugOutput(const std::string &text);

// Writes "Class=<class>, Message=<message>, Location=<location>". Never raises.
void ReportException(const std::exception &e, const std::string &location);
