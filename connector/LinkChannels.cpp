/*
 * Maps channel numbers to names and colours from one table, and writes and reads the instrument
 * context text that broadcasts carry. Numbers outside 1 to 8 fall back to "None" and a grey colour
 * instead of indexing the table.
 */
#include "LinkChannels.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

struct TChannelLook
{
    const char *Name;
    int Red, Green, Blue;
};

// The index is channel - 1, so the order of the entries fixes each channel's name and colour.
constexpr TChannelLook ChannelLooks[LinkChannelCount] = {
    {"Red", 220, 40, 40},   {"Orange", 245, 140, 30}, {"Yellow", 240, 220, 40},  {"Green", 40, 170, 70},
    {"Cyan", 30, 190, 210}, {"Blue", 50, 100, 225},   {"Magenta", 215, 50, 190}, {"Purple", 125, 65, 185},
};

} // namespace

bool IsLinkChannel(int channel)
{
    return channel >= 1 && channel <= LinkChannelCount;
}

QString LinkChannelName(int channel)
{
    if (!IsLinkChannel(channel))
        return QStringLiteral("None");
    return QString::fromLatin1(ChannelLooks[channel - 1].Name);
}

TLinkChannelRgb LinkChannelColor(int channel)
{
    if (!IsLinkChannel(channel))
        return {200, 200, 200};
    const TChannelLook &look = ChannelLooks[channel - 1];
    return {look.Red, look.Green, look.Blue};
}

QString LinkChannelDescription(int channel)
{
    // Channel 0 gives "channel 0 (None)".
    return QStringLiteral("channel %1 (%2)").arg(channel).arg(LinkChannelName(channel));
}

QString InstrumentContextJson(const QString &ticker)
{
    // Written by hand so "type" comes first, as readers of the raw text expect;
    // the ticker goes through the JSON writer for its escaping.
    const QByteArray quoted = QJsonDocument(QJsonArray{ticker}).toJson(QJsonDocument::Compact);
    // A one-element array serialised compactly is ["…"]; dropping the first and last byte leaves
    // the escaped, quoted string, for example "MSFT" with its quotes.
    const QString tickerJson = QString::fromUtf8(quoted.mid(1, quoted.size() - 2));
    return QStringLiteral("{\"type\":\"fdc3.instrument\",\"id\":{\"ticker\":") + tickerJson +
           QStringLiteral("}}");
}

std::optional<QString> TickerFromContext(const QString &contextJson)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(contextJson.toUtf8(), &error);
    // Broken text, and valid JSON that is an array or a scalar, both give nothing.
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject context = document.object();
    if (context.value(QLatin1String("type")).toString() != QLatin1String("fdc3.instrument"))
        return std::nullopt;
    // A missing or non-object id turns into an empty object, so its ticker is undefined and fails
    // the string test below.
    const QJsonValue ticker = context.value(QLatin1String("id")).toObject().value(QLatin1String("ticker"));
    if (!ticker.isString())
        return std::nullopt;
    return ticker.toString();
}
