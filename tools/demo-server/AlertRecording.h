#pragma once

#include <cstdio>
#include <string>
#include <vector>

// One alert as recorded: when it was sent, in seconds from the first alert
// of the recording, and the alert exactly as the server sends it.
struct TRecordedAlert
{
    double Offset = 0;
    std::string Alert;
};

// A recording is a text file, one alert per line:
//
//     <offset seconds, "." decimals> <category> <percent-encoded payload>
//
// The payload is percent-encoded, so it holds no space or line break; the
// alert text is the category line and the payload line, each with CR LF.
// Empty lines and lines starting with '#' are comments.

// The line of one alert, without the line break; empty when the alert text
// is not a category line and a payload line.
std::string FormatRecordingLine(double offset, const std::string &alert);

// Reads one line; false with *error saying why when it is not an alert.
bool ParseRecordingLine(const std::string &line, TRecordedAlert *alert, std::string *error);

struct TRecordingLoad
{
    std::vector<TRecordedAlert> Alerts;
    // "line N: why", one per line skipped.
    std::vector<std::string> Skipped;
    // Set when the file could not be read at all.
    std::string Error;
};

// Reads a whole recording; lines that are not alerts, and lines whose offset
// goes back in time, are skipped and named.
TRecordingLoad LoadRecording(const std::string &path);

// Appends alerts to a recording file as they are sent.
class TAlertRecorder
{
public:
    TAlertRecorder() = default;
    ~TAlertRecorder();
    TAlertRecorder(const TAlertRecorder &) = delete;
    TAlertRecorder &operator=(const TAlertRecorder &) = delete;

    // Creates or truncates the file; false with ErrorText set when it cannot.
    bool Open(const std::string &path);
    const std::string &ErrorText() const { return FErrorText; }
    void Record(double offset, const std::string &alert);
    // The server flushes after every batch it sends, so a recording cut by a
    // kill keeps what was sent before it.
    void Flush();

private:
    std::FILE *FFile = nullptr;
    std::string FErrorText;
};
