/*
 * Routes the message of an exception that escaped a handler to one of two places. A test display,
 * when set, receives it alone. Otherwise the message goes to standard error and then to the
 * installed display. Both displays are function-local statics that the two setters replace.
 */
#include "HandlerGuard.h"

#include "Exceptions.h"

#include <cstdio>

namespace {

using TDisplay = std::function<void(const std::string &)>;

TDisplay &InstalledDisplay()
{
    static TDisplay display;
    return display;
}

TDisplay &DisplayOverride()
{
    static TDisplay display;
    return display;
}

std::string TextOf(const std::exception &e)
{
    if (const auto *own = dynamic_cast<const Exception *>(&e))
        return own->Message();
    return e.what();
}

} // namespace

void SetExceptionDisplay(TDisplay display)
{
    InstalledDisplay() = std::move(display);
}

void SetExceptionDisplayForTesting(TDisplay display)
{
    DisplayOverride() = std::move(display);
}

void ShowException(const std::exception &e)
{
    const std::string text = TextOf(e);
    // A test display replaces both outputs, so nothing reaches standard error.
    if (const auto &display = DisplayOverride()) {
        display(text);
        return;
    }
    std::fprintf(stderr, "corvane: %s\n", text.c_str());
    if (const auto &display = InstalledDisplay())
        display(text);
}
