/*
 * Says a fault only once: the flag is set before the handler runs, so a reentrant call reports
 * nothing.
 */
#include "ReportOnce.h"

#include <cstdio>

void ReportOnce(bool &reported, const std::function<void(const std::string &text)> &onReport,
                const std::string &text)
{
    if (reported)
        return;
    reported = true;
    if (onReport)
        onReport(text);
    else
        std::fprintf(stderr, "corvane: %s\n", text.c_str());
}
