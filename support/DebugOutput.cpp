/*
 * Sends debug text to the installed sink, or to standard error with a newline when none is set,
 * and turns a caught exception into one such line.
 */
#include "DebugOutput.h"

#include "Exceptions.h"

#include <cstdio>

namespace {

TDebugOutputSink &Sink()
{
    // A function-local static, created on first use, so any caller finds the sink already
    // constructed.
    static TDebugOutputSink sink;
    return sink;
}

} // namespace

void SetDebugOutputSink(TDebugOutputSink sink)
{
    Sink() = std::move(sink);
}

void DebugOutput(const std::string &text)
{
    if (const auto &sink = Sink()) {
        sink(text);
        return;
    }
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

void ReportException(const std::exception &e, const std::string &location)
{
    try {
        std::string className = "Exception";
        std::string message = e.what();
        // The program's own exceptions supply class name and message; any other keeps "Exception"
        // and what().
        if (const auto *own = dynamic_cast<const Exception *>(&e)) {
            className = own->ClassName();
            message = own->Message();
        }
        DebugOutput("Class=" + className + ", Message=" + message + ", Location=" + location);
    } catch (...) {
        // Reporting never raises.
    }
}
