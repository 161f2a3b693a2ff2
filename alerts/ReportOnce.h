#pragma once

#include <functional>
#include <string>

// A fault of a desktop service the program can live without (the sound
// server, the notification service) is said once, not at every alert: to
// onReport when set, else on standard error. reported remembers it was said.
void ReportOnce(bool &reported, const std::function<void(const std::string &text)> &onReport,
                const std::string &text);
