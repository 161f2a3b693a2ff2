#pragma once

#include <exception>
#include <functional>
#include <string>

// Where an exception that escapes a handler ends up: the application's default
// error display, never std::terminate. The stand-ins that call our handlers
// from Qt (timers, posted events, sockets, widgets) run them through
// CallGuiHandler. The core writes the message to standard error; the GUI half
// installs the message box on top (ErrorDisplay.h).

// Writes the exception's message to standard error, then hands it to the
// installed display.
void ShowException(const std::exception &e);

// The display behind standard error; the application object installs its
// message box. An empty function removes it.
void SetExceptionDisplay(std::function<void(const std::string &text)> display);

// Tests replace both standard error and the display; an empty function
// restores them.
void SetExceptionDisplayForTesting(std::function<void(const std::string &text)> display);

template <typename F> void CallGuiHandler(F &&handler)
{
    try {
        handler();
    } catch (const std::exception &e) {
        ShowException(e);
    }
}
