/*
 * Turns sent alerts into recording lines and back, reads whole recordings and writes new ones.
 * FormatRecordingLine splits the alert text at its first CR LF into category and payload and joins
 * them with the offset on one line; ParseRecordingLine splits such a line at its first two spaces
 * and rebuilds the CR LF form. LoadRecording parses a file line by line and keeps only alerts
 * whose offsets do not decrease. TAlertRecorder owns one stdio file: Record does nothing until
 * Open succeeds, and lines sit in the stdio buffer until Flush, a full buffer or the destructor's
 * close.
 */
#include "AlertRecording.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>

namespace {

constexpr const char *LineEnd = "\r\n";

// Rejects empty text and any control byte, space or DEL, so a token cannot hold the spaces and
// line breaks the recording format splits on; bytes above 0x7F pass.
bool IsPrintableToken(const std::string &text)
{
    if (text.empty())
        return false;
    for (const unsigned char c : text)
        if (c <= ' ' || c == 0x7F)
            return false;
    return true;
}

} // namespace

std::string FormatRecordingLine(double offset, const std::string &alert)
{
    const std::size_t categoryEnd = alert.find(LineEnd);
    // The alert needs room for both CR LF pairs: for "C\r\nP\r\n" (size 6) categoryEnd is 1 and 1
    // + 4 <= 6 holds, leaving a one-byte payload; "C\r\n" alone fails.
    if (categoryEnd == std::string::npos || alert.size() < categoryEnd + 4 ||
        alert.compare(alert.size() - 2, 2, LineEnd) != 0)
        return "";
    const std::string category = alert.substr(0, categoryEnd);
    const std::string payload = alert.substr(categoryEnd + 2, alert.size() - categoryEnd - 4);
    if (!IsPrintableToken(category) || !IsPrintableToken(payload))
        return "";
    char buffer[32];
    // to_chars ignores the process locale: always "." as the separator.
    const auto [end, error] =
        std::to_chars(buffer, buffer + sizeof buffer, std::max(0.0, offset), std::chars_format::fixed, 3);
    if (error != std::errc())
        return "";
    return std::string(buffer, end) + ' ' + category + ' ' + payload;
}

bool ParseRecordingLine(const std::string &line, TRecordedAlert *alert, std::string *error)
{
    const std::size_t first = line.find(' ');
    // Everything after the second space is the payload, so a third space ends up inside it and
    // fails the printable check.
    const std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
    if (second == std::string::npos) {
        *error = "expected OFFSET CATEGORY PAYLOAD";
        return false;
    }
    const std::string offsetText = line.substr(0, first);
    const std::string category = line.substr(first + 1, second - first - 1);
    const std::string payload = line.substr(second + 1);
    double offset = 0;
    const auto [end, parseError] =
        std::from_chars(offsetText.data(), offsetText.data() + offsetText.size(), offset);
    // The end check rejects trailing text such as "1.5x", which from_chars would otherwise stop
    // before.
    if (parseError != std::errc() || end != offsetText.data() + offsetText.size() || !std::isfinite(offset) ||
        offset < 0) {
        *error = "'" + offsetText + "' is not a time offset in seconds";
        return false;
    }
    if (!IsPrintableToken(category) || !IsPrintableToken(payload)) {
        *error = "the category and the payload must be one word each";
        return false;
    }
    alert->Offset = offset;
    alert->Alert = category + LineEnd + payload + LineEnd;
    return true;
}

TRecordingLoad LoadRecording(const std::string &path)
{
    TRecordingLoad result;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        result.Error = std::strerror(errno);
        return result;
    }
    std::string line;
    // The number counts every line read, comments and blank lines included, so skip messages name
    // the line as it stands in the file.
    for (int number = 1; std::getline(in, line); ++number) {
        // Strips the CR of files saved with CR LF endings; binary mode leaves it for this check.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line.front() == '#')
            continue;
        TRecordedAlert alert;
        std::string why;
        if (!ParseRecordingLine(line, &alert, &why)) {
            result.Skipped.push_back("line " + std::to_string(number) + ": " + why);
        } else if (!result.Alerts.empty() && alert.Offset < result.Alerts.back().Offset) {
            result.Skipped.push_back("line " + std::to_string(number) + ": time offset goes back");
        } else {
            result.Alerts.push_back(std::move(alert));
        }
    }
    // Only a real read failure sets Error; end of file does not, and the alerts read so far are
    // returned either way.
    if (in.bad())
        result.Error = "read error";
    return result;
}

TAlertRecorder::~TAlertRecorder()
{
    if (FFile)
        std::fclose(FFile);
}

bool TAlertRecorder::Open(const std::string &path)
{
    FFile = std::fopen(path.c_str(), "w");
    if (!FFile) {
        FErrorText = std::strerror(errno);
        return false;
    }
    // The header starts with '#', so LoadRecording skips it as a comment.
    std::fputs("# corvane-demo-server recording: offset seconds, category, payload\n", FFile);
    std::fflush(FFile);
    return true;
}

void TAlertRecorder::Record(double offset, const std::string &alert)
{
    if (!FFile)
        return;
    const std::string line = FormatRecordingLine(offset, alert);
    // Alerts that FormatRecordingLine cannot express are dropped without a trace.
    if (line.empty())
        return;
    std::fputs(line.c_str(), FFile);
    std::fputc('\n', FFile);
}

void TAlertRecorder::Flush()
{
    if (FFile)
        std::fflush(FFile);
}
